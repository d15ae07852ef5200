#pragma once

#include <functional>
#include <string_view>

namespace tesselka {

// Runs one menu command or event handler. Nothing it throws crosses Qt's event
// loop: a tesselka::Failure is reported on standard error as "tesselka: " and
// its message, anything else as "tesselka: unexpected failure in <command>",
// one line each, and control returns to the caller (the event loop).
void guarded(std::string_view command, const std::function<void()>& handler) noexcept;

}  // namespace tesselka

#pragma once

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <QObject>

namespace tesselka {

// Runs one menu command or event handler. Nothing it throws crosses Qt's event
// loop: a tesselka::Failure is reported on standard error as "tesselka: " and
// its message, anything else as "tesselka: unexpected failure in <command>",
// one line each, and control returns to the caller (the event loop).
void guarded(std::string_view command, const std::function<void()>& handler) noexcept;

// Connects `signal` of `sender` to `handler` run through guarded() as
// `command`, for as long as `context` lives. `handler` takes the signal's
// arguments, or none.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection connect_guarded(const Sender* sender, Signal signal, const QObject* context,
                                        const char* command, Handler handler) {
  return QObject::connect(sender, signal, context, [command, handler = std::move(handler)](const auto&... arguments) {
    guarded(command, [&] {
      if constexpr (std::is_invocable_v<const Handler&, decltype(arguments)...>) {
        handler(arguments...);
      } else {
        handler();
      }
    });
  });
}

}  // namespace tesselka

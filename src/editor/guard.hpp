#pragma once

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QString>

namespace tesselka {

// Runs the menu commands and event handlers. Nothing they throw crosses Qt's
// event loop: a tesselka::Failure is reported on standard error as
// "tesselka: " and its English line, anything else as "tesselka: unexpected
// failure in <command>", one line each; the same failure in Japanese goes to
// `show` (the message window), and control returns to the caller (the event
// loop). A command that was stopped (Stopped) ends quietly: that is no
// failure. A failure that comes while an earlier one is still being shown goes
// to standard error only, so at most one message window is open.
class Guard {
 public:
  using Show = std::function<void(const QString& japanese_text)>;

  explicit Guard(Show show) : show_(std::move(show)) {}

  void run(std::string_view command, const std::function<void()>& handler) noexcept;

 private:
  void show(const QString& text) noexcept;

  Show show_;
  bool showing_ = false;
};

// Calls `handler` with `arguments` if it takes them, otherwise with none. A
// function of its own rather than an `if constexpr` in the lambda below:
// clang 14 does not discard the untaken branch inside a nested generic lambda.
template <typename Handler, typename... Arguments>
void call_with_arguments_or_none(const Handler& handler, const Arguments&... arguments) {
  if constexpr (std::is_invocable_v<const Handler&, const Arguments&...>) {
    handler(arguments...);
  } else {
    handler();
  }
}

// Connects `signal` of `sender` to `handler` run through `guard` as `command`,
// for as long as `context` lives (`guard` must live as long). `handler`
// takes the signal's arguments, or none.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection connect_guarded(const Sender* sender, Signal signal, const QObject* context, Guard& guard,
                                        const char* command, Handler handler) {
  return QObject::connect(sender, signal, context,
                          [&guard, command, handler = std::move(handler)](const auto&... arguments) {
                            guard.run(command, [&] { call_with_arguments_or_none(handler, arguments...); });
                          });
}

}  // namespace tesselka

#include "editor/guard.hpp"

#include <cstdio>
#include <string>

#include "files/failure.hpp"
#include "files/progress.hpp"

namespace tesselka {

namespace {

void report(const std::string& line) noexcept {
  // One write per line, straight to the unbuffered stream, so a report is
  // never split or lost when the program ends right after it.
  std::fprintf(stderr, "tesselka: %s\n", line.c_str());
  std::fflush(stderr);
}

// For anything thrown that is not one of ours: the command that was running.
std::string japanese_unexpected_text(std::string_view command) {
  return "予期しないエラーが起きました。\nコマンド：" + escaped(command);
}

}  // namespace

void Guard::run(std::string_view command, const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (const Stopped&) {
    // The person stopped the command, or quit: nothing changed, and there
    // is nothing to tell.
  } catch (const Failure& failure) {
    // Names and reasons are escaped in the line already.
    report(failure.what());
    try {
      show(QString::fromStdString(japanese_text(failure)));
    } catch (...) {
      report("cannot show the failure");
    }
  } catch (...) {
    try {
      report("unexpected failure in " + escaped(command));
      show(QString::fromStdString(japanese_unexpected_text(command)));
    } catch (...) {
      std::fputs("tesselka: unexpected failure\n", stderr);
    }
  }
}

void Guard::show(const QString& text) noexcept {
  if (showing_ || !show_) return;
  showing_ = true;
  try {
    show_(text);
  } catch (...) {
    report("cannot show the failure");
  }
  showing_ = false;
}

}  // namespace tesselka

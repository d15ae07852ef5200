#include "editor/guard.hpp"

#include <cstdio>
#include <string>

#include "files/failure.hpp"

namespace tesselka {

namespace {

void report(const std::string& line) noexcept {
  // One write per line, straight to the unbuffered stream, so a report is
  // never split or lost when the program ends right after it.
  std::fprintf(stderr, "tesselka: %s\n", line.c_str());
  std::fflush(stderr);
}

// A message on one line, whatever the text it came from holds.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

void guarded(std::string_view command, const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (const Failure& failure) {
    report(one_line(failure.what()));
  } catch (...) {
    try {
      report("unexpected failure in " + std::string(command));
    } catch (...) {
      std::fputs("tesselka: unexpected failure\n", stderr);
    }
  }
}

}  // namespace tesselka

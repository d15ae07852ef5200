#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace tesselka::testing {

// While it lives, the process may map at most `margin` bytes more than it
// has mapped now, so allocations larger than that fail (malloc returns null,
// new throws std::bad_alloc, QImage comes out null). AddressSanitizer's
// allocator ends the program instead: tests that use this skip under it.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(rlim_t margin) {
    getrlimit(RLIMIT_AS, &old_limit_);
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t mapped = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) mapped = std::stoull(line.substr(7)) * 1024;
    }
    rlimit limit = old_limit_;
    limit.rlim_cur = mapped + margin;
    valid_ = mapped > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &old_limit_); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  bool is_valid() const { return valid_; }

 private:
  rlimit old_limit_{};
  bool valid_ = false;
};

// Runs `attempt` with the address space limited at each margin from
// `first` to `last`, `step` apart, and exits: 0 when every attempt either
// gave its whole result or failed with the memory message, the smallest
// margins failing and the largest succeeding; otherwise 1, saying why on the
// standard error stream. `attempt` returns the Failure's message, or
// "(nothing was thrown)"; `check`, run after the limit is lifted, returns
// what is wrong with the result of an attempt that failed with nothing, or ""
// when it is whole. Meant for a death test: a fresh process, whose heap
// holds no memory freed by earlier tests for the attempt to reuse.
[[noreturn]] inline void try_under_limits_and_exit(rlim_t first, rlim_t last, rlim_t step, const std::string& no_memory,
                                                   const std::function<std::string()>& attempt,
                                                   const std::function<std::string()>& check) {
  // Large blocks each mapped afresh, so the limit is what they meet.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  int failed = 0;
  int written = 0;
  for (rlim_t margin = first; margin <= last; margin += step) {
    std::string message;
    {
      const AddressSpaceLimit limit(margin);
      if (!limit.is_valid()) {
        std::fputs("cannot limit the address space\n", stderr);
        std::_Exit(1);
      }
      message = attempt();
    }
    const std::string wrong = message == "(nothing was thrown)" ? check()
                              : message == no_memory            ? std::string()
                                                                : "\"" + message + "\"";
    if (!wrong.empty()) {
      std::fprintf(stderr, "margin %zu KB: %s\n", static_cast<std::size_t>(margin >> 10), wrong.c_str());
      std::_Exit(1);
    }
    ++(message == no_memory ? failed : written);
  }
  std::fprintf(stderr, "%d attempts failed, %d gave the whole result\n", failed, written);
  std::_Exit(failed > 0 && written > 0 ? 0 : 1);
}

}  // namespace tesselka::testing

#pragma once

#include <sys/resource.h>

#include <fstream>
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

}  // namespace tesselka::testing

#pragma once

#include <cstddef>

namespace tesselka {

// Memory whose size a picture or a file decides (the raster, the data file's
// text, the read buffer, the cells) is asked for here first, so that a test
// can make it run out. Running out is reported as a failure, never a crash:
// the real allocation is checked as well, since it can fail on its own.

// False when allocations of `bytes` have been made to fail; true otherwise.
bool may_allocate(std::size_t bytes);

// Which allocation sizes fail, for tests; nullptr, the default, for none.
// The process's one setting, for one thread: a test sets it around the call
// it checks and clears it again.
using AllocationRefusal = bool (*)(std::size_t bytes);
void refuse_allocations_for_tests(AllocationRefusal refusal);

}  // namespace tesselka

namespace tesselka {

// Asks the system to back the whole pages of [data, data + bytes) with large
// pages (2 MB) where it can: a buffer of hundreds of megabytes then takes a
// page fault for every 2 MB instead of every 4 KB when it is first written,
// which on the largest pictures is a good part of a load. Only for memory
// not yet touched; does nothing for buffers of less than a few megabytes.
void prefer_large_pages(void* data, std::size_t bytes);

// A buffer of its own mapping, for the largest ones (a whole file's bytes),
// backed by large pages where the system allows, and given back to the
// system at once when the object goes. data() is nullptr when the memory
// cannot be had. Its bytes are not set.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t bytes);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  char* data() const { return data_; }

 private:
  char* data_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace tesselka

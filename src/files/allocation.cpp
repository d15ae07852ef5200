#include "files/allocation.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace tesselka {

namespace {
AllocationRefusal refusal = nullptr;

constexpr std::size_t small_page = 4096;
constexpr std::size_t large_page = 2 * 1024 * 1024;
}  // namespace

bool may_allocate(std::size_t bytes) { return refusal == nullptr || !refusal(bytes); }

void refuse_allocations_for_tests(AllocationRefusal new_refusal) { refusal = new_refusal; }

void prefer_large_pages(void* data, std::size_t bytes) {
  if (bytes < 2 * large_page) return;
  // madvise takes whole pages: from the first page boundary in the buffer to
  // the last one.
  auto* const start = static_cast<char*>(data);
  const std::size_t into_page = reinterpret_cast<std::uintptr_t>(start) % small_page;
  char* const first = into_page == 0 ? start : start + (small_page - into_page);
  const std::size_t length = (bytes - static_cast<std::size_t>(first - start)) / small_page * small_page;
  // Only advice: where the system has no large pages, the memory works the
  // same with small ones.
  madvise(first, length, MADV_HUGEPAGE);
}

PageBuffer::PageBuffer(std::size_t bytes) {
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  data_ = static_cast<char*>(mapped);
  bytes_ = bytes;
  prefer_large_pages(data_, bytes_);
}

PageBuffer::~PageBuffer() {
  if (data_ != nullptr) munmap(data_, bytes_);
}

}  // namespace tesselka

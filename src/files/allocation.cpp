#include "files/allocation.hpp"

namespace tesselka {

namespace {
AllocationRefusal refusal = nullptr;
}  // namespace

bool may_allocate(std::size_t bytes) { return refusal == nullptr || !refusal(bytes); }

void refuse_allocations_for_tests(AllocationRefusal new_refusal) { refusal = new_refusal; }

}  // namespace tesselka

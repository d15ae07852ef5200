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

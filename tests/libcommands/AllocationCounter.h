// Counts the heap allocations this test program makes while counting is on.
#pragma once

#include <cstddef>

namespace ordwen::test {

void StartCountingAllocations();
// Stops counting and returns the number of allocations since the start.
std::size_t StopCountingAllocations();

}  // namespace ordwen::test

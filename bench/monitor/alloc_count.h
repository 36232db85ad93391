// Heap allocations made by this process so far: the benchmark replaces the
// global operator new (alloc_count.cpp) to count them.
#pragma once

#include <cstdint>

namespace tamsel::bench::monitor {

std::uint64_t HeapAllocations();

}  // namespace tamsel::bench::monitor

// Counts the heap allocations the benchmark process makes, so that a benchmark
// can show how many happened inside the calls it measures (the library must make
// none). Linking alloc_counter.cpp into a benchmark interposes the allocator.
#pragma once

#include <cstdint>

namespace tamsel::bench {

// Allocations so far in this process (malloc family and operator new).
std::uint64_t AllocationCount();

// What the count covers on this platform, for the report.
const char* AllocationCountScope();

}  // namespace tamsel::bench

// Memory that a test shares with every helper it starts from then on, so that
// what a helper counted there outlives it, killed or not. The block is an
// anonymous memfd that helpers inherit as a descriptor whose number is in the
// environment: it has no name in any file system, so nothing is left behind.
#pragma once

#include <cstddef>

namespace tamsel::test {

// In the test: creates a block of `size` zeroed bytes, maps it and sets
// `variable` so that helpers find it. Aborts when it cannot.
void* CreateInheritedBlock(const char* variable, const char* name, std::size_t size);

// In a helper: the block that `variable` names, mapped; null without one.
void* MapInheritedBlock(const char* variable, std::size_t size);

}  // namespace tamsel::test

// What the storm's producers of either architecture tell the test through a
// named mapping of its own, so that it outlives every producer that is killed:
// per producer, how many of its records the ring took, and whether it holds the
// area lock right now. 32- and 64-bit processes share it, so its layout is
// fixed-width and pinned, like the capture area's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsel::test {

struct StormSlot {
    std::uint32_t appended;  // records of this producer that AppendRecord took, counted after each hold
    std::uint32_t holding;   // 1 from just after LockArea to just before UnlockArea
};
static_assert(sizeof(StormSlot) == 8 && offsetof(StormSlot, holding) == 4, "the same on both architectures");

// A storm producer appends up to StormBatch records of at most MaxStormRecord
// bytes under one hold of the lock, and counts them after it let go.
inline constexpr std::uint32_t StormBatch = 16;
inline constexpr std::uint16_t MaxStormRecord = 128;

// Producer numbers run from 1 to StormSlots - 1.
inline constexpr std::uint32_t StormSlots = 4096;
inline constexpr std::uint32_t StormTallySize = StormSlots * sizeof(StormSlot);

// One tally per test run: its name carries the test process's id.
inline std::string StormTallyName(unsigned long testProcessId) {
    return "tamsel-storm-tally-" + std::to_string(testProcessId);
}

}  // namespace tamsel::test

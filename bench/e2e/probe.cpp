/*
 * Drives the capture call in three phases, with capture off, filtered out and logged, and checks
 * that each call returns 1 and that nothing is allocated or mapped meanwhile. The last phase logs
 * in batches and drains the ring after each, so the ring never has to hold all the calls.
 */
#include "e2e/probe.h"

#include <cstdio>

#include "e2e/os.h"
#include "support/alloc_counter.h"
#include "tamsel.h"

namespace tamsel::bench {

int ProbeCalls(std::uint64_t calls) {
    std::uint8_t packet[64] = {0x10};
    std::uint8_t payload[64];
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t timestamp = 0;
    int failures = 0;

    ClearBuffer();
    // The mappings are counted before the allocation baseline here, and after the allocation
    // figure at the end, so that what MappingCount itself allocates for reading is not charged to
    // the calls.
    const std::size_t mappingsBefore = MappingCount();
    const std::uint64_t allocationsBefore = AllocationCount();

    // Capture off, then on with DAQ filtered out, then logged and drained.
    for (std::uint64_t i = 0; i < calls; ++i) failures += AddXcpCommand(packet, sizeof packet, XcpFromSlave) != 1;
    CaptureOptions(1, 1, 0, 0);
    for (std::uint64_t i = 0; i < calls; ++i) failures += AddXcpCommand(packet, sizeof packet, XcpFromSlave) != 1;
    CaptureOptions(1, 1, 1, 1);
    std::uint64_t logged = 0, taken = 0;
    constexpr std::uint64_t Batch = 2000;  // fits the ring with room to spare
    while (logged < calls) {
        for (std::uint64_t i = 0; i < Batch && logged < calls; ++i, ++logged)
            failures += AddXcpCommand(packet, sizeof packet, XcpFromSlave) != 1;
        while (GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp) > 0) ++taken;
    }
    const std::uint64_t allocations = AllocationCount() - allocationsBefore;
    const std::size_t mappingsAfter = MappingCount();
    ClearBuffer();

    std::printf("probe: %llu calls each with capture off, filtered out, and logged 64 B (all drained: %llu taken)\n",
                static_cast<unsigned long long>(calls), static_cast<unsigned long long>(taken));
    std::printf("probe: unexpected results %d, heap allocations %llu, mappings %zu before and %zu after\n", failures,
                static_cast<unsigned long long>(allocations), mappingsBefore, mappingsAfter);
    // Only the third phase may leave records, so taken must equal calls, not a multiple of it.
    // With a count of 0 both are 0.
    bool ok = failures == 0 && taken == calls && allocations == 0 && mappingsBefore == mappingsAfter;
    std::printf("probe: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

}  // namespace tamsel::bench

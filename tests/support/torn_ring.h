// What a holder that dies in the middle of an append leaves behind, made on
// purpose through the library's internals, for the tests of the recovery that
// follows: the area lock held, one whole record (TornRingWholePayload) and
// behind it one whose length runs past everything that waits. Header only, so
// that programs built outside the test suite use it too.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "store/capture_area.h"
#include "store/record_stream.h"
#include "tamsel.h"

namespace tamsel::test {

inline constexpr std::uint8_t TornRingWholePayload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Attaches, takes the lock and leaves the ring so; false when there is no area
// or no lock. The lock stays held until the process ends.
inline bool HoldTheLockOverATornRecord() {
    using namespace tamsel::store;
    if (!AttachArea() || !LockArea()) return false;
    const Ring ring = AttachedRing();
    const auto start = static_cast<std::uint32_t>(ring.header->writePos);
    const std::uint8_t* payload = TornRingWholePayload;
    constexpr auto length = static_cast<std::uint16_t>(sizeof TornRingWholePayload);
    AppendRecord(ring, tamsel::platform::TickCount, CcpFromMaster, payload, length);
    AppendRecord(ring, tamsel::platform::TickCount, CcpFromMaster, payload, length);
    const std::uint32_t secondLength = start + RecordHeaderSize + length + 4;
    ring.bytes[secondLength % ring.capacity] = 0xFF;
    ring.bytes[(secondLength + 1) % ring.capacity] = 0x7F;
    return true;
}

}  // namespace tamsel::test

// The stream of records in the ring: appending at writePos, taking at readPos,
// the space accounting and the overflow marker. Pure logic over a header and a
// ring; the caller holds the area lock for every call. No OS, no allocation.
//
// Ring entries:
//   record:  tick u32 LE | length u16 LE (>= 1) | type u8 | payload[length]
//   marker:  tick u32 LE | length u16 = 0       (6 bytes, no type)
// An entry may wrap at the end of the ring at any of its bytes.
//
// Crash consistency: the ring bytes of an entry are written (or read) first and
// the counters published last, in an order that a holder killed part-way leaves
// recoverable (RecoverAbandonedRing): writePos only ever points behind whole
// entries, readPos only ever behind taken ones, and emptying clears recordCount
// first. Whatever the header holds, every access stays inside the ring.
#pragma once

#include <cstdint>

#include "store/capture_header.h"

namespace tamsel::store {

inline constexpr std::uint32_t RecordHeaderSize = 7;  // tick, length, type
inline constexpr std::uint32_t MarkerSize = 6;        // tick, zero length
// A record is admitted only if it leaves this many bytes beyond itself free: room
// for the marker that the next refusal must be able to write.
inline constexpr std::uint32_t AdmissionSlack = MarkerSize;

using TickSource = std::uint32_t (*)();

// The ring as one process sees it. capacity is RingCapacity in the shared area;
// tests may use smaller rings.
struct Ring {
    CaptureHeader* header;
    std::uint8_t* bytes;
    std::uint32_t capacity;
};

enum class AppendResult { Appended, Refused };
enum class TakeResult { Record, Marker, Empty };

// Appends one record of length >= 1 payload bytes, or refuses it (writing at
// most one overflow marker per run of refusals). Reads the tick only when it
// writes an entry.
AppendResult AppendRecord(const Ring& ring, TickSource tick, std::uint8_t type,
                          const std::uint8_t* payload, std::uint16_t length);

// Shows records lost without reaching the ring (their call never got the lock)
// as a refusal run shows its own: unless a run is in progress, an overflow
// marker stamped `tick` where there is room, and a run begins, which the next
// record appended ends.
void MarkLoss(const Ring& ring, std::uint32_t tick);

// Takes the oldest entry. Stores the first min(length, room) payload bytes, the
// full length, the type (records only) and the tick (records and markers). On
// Empty only *length is written (0). payload may be null when room is 0.
TakeResult TakeRecord(const Ring& ring, std::uint32_t room, std::uint8_t* payload,
                      std::uint16_t* length, std::uint8_t* type, std::uint32_t* tick);

// Counters back to an empty ring; the option bytes and the ring bytes stay.
void EmptyRing(const Ring& ring);

// The header invariants, including a walk over every waiting entry: positions in
// range, free space that matches the distance from readPos to writePos, and
// recordCount entries that end exactly at writePos.
bool RingIsConsistent(const Ring& ring);

// What a holder that got the lock from a dead owner does. A whole ring is served
// as it is. Counters out of range, or none counted, empty it. Otherwise every
// whole entry on the chain from readPos towards writePos is kept and the counters
// are recomputed from them; a torn tail behind the last whole entry is dropped
// and an overflow marker, stamped now, takes its place.
void RecoverAbandonedRing(const Ring& ring, TickSource tick);

// True when the record would be refused under the lock too, judged from the
// header without it: a run of refusals is in progress (its marker is in the
// ring) and a snapshot of the counters that holds together leaves no room.
// False whenever anything is in doubt; the caller then takes the lock.
bool RefusalIsCertainInRun(const Ring& ring, std::uint16_t length);
inline bool RefusalIsCertain(const Ring& ring, std::uint16_t length) {
    // Outside a run of refusals (nearly always) that is all there is to it.
    return AcquireShared(ring.header->overflowed) != 0 && RefusalIsCertainInRun(ring, length);
}

// Free bytes beyond a record of `length`, from a snapshot taken without the lock
// (negative: it does not fit). Only a hint: the truth is what the lock shows.
inline std::int64_t RoomBeyond(const Ring& ring, std::uint16_t length) {
    return std::int64_t{LoadShared(ring.header->freeBytes)} - length - RecordHeaderSize - AdmissionSlack;
}

}  // namespace tamsel::store

#include "store/record_stream.h"

#include <cstring>

namespace tamsel::store {
namespace {

// A snapshot of the counters, worked on locally and published in one go.
struct Counters {
    std::int32_t recordCount;
    std::uint32_t readPos;
    std::uint32_t writePos;
    std::uint32_t freeBytes;
};

std::uint32_t Advance(std::uint32_t pos, std::uint32_t count, std::uint32_t capacity) {
    pos += count;
    return pos >= capacity ? pos - capacity : pos;
}

// The same bytes that a byte-at-a-time copy with a wrap test per byte would write,
// in at most two copies. count never exceeds capacity.
std::uint32_t RingWrite(const Ring& ring, std::uint32_t pos, const std::uint8_t* source,
                        std::uint32_t count) {
    const std::uint32_t untilEnd = ring.capacity - pos;
    const std::uint32_t first = count < untilEnd ? count : untilEnd;
    std::memcpy(ring.bytes + pos, source, first);
    if (count > first) std::memcpy(ring.bytes, source + first, count - first);
    return Advance(pos, count, ring.capacity);
}

std::uint32_t RingRead(const Ring& ring, std::uint32_t pos, std::uint8_t* target,
                       std::uint32_t count) {
    const std::uint32_t untilEnd = ring.capacity - pos;
    const std::uint32_t first = count < untilEnd ? count : untilEnd;
    std::memcpy(target, ring.bytes + pos, first);
    if (count > first) std::memcpy(target + first, ring.bytes, count - first);
    return Advance(pos, count, ring.capacity);
}

void EncodeTick(std::uint8_t* out, std::uint32_t tick) {
    out[0] = static_cast<std::uint8_t>(tick);
    out[1] = static_cast<std::uint8_t>(tick >> 8);
    out[2] = static_cast<std::uint8_t>(tick >> 16);
    out[3] = static_cast<std::uint8_t>(tick >> 24);
}

std::uint32_t DecodeTick(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

std::uint16_t DecodeLength(const std::uint8_t* in) {
    return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

// Cheap checks that keep every access inside the ring whatever the header holds;
// a header that fails them is treated as an empty ring.
[[gnu::always_inline]] inline bool CountersAreSane(const Ring& ring, const Counters& c) {
    // Negative positions and sizes read as huge unsigned values and fail here too.
    if (c.recordCount < 0 || c.readPos >= ring.capacity || c.writePos >= ring.capacity ||
        c.freeBytes > ring.capacity)
        return false;
    const std::uint32_t used = ring.capacity - c.freeBytes;
    if ((c.recordCount == 0) != (used == 0)) return false;
    // Every entry takes at least a marker's bytes. This also keeps recordCount + 1
    // from overflowing, and a take from reading an entry's first bytes out of a
    // ring that holds fewer.
    if (static_cast<std::uint32_t>(c.recordCount) > used / MarkerSize) return false;
    return Advance(c.readPos, used, ring.capacity) == c.writePos;
}

[[gnu::always_inline]] inline Counters ReadCounters(const Ring& ring) {
    const CaptureHeader& h = *ring.header;
    return Counters{LoadShared(h.recordCount), static_cast<std::uint32_t>(LoadShared(h.readPos)),
                    static_cast<std::uint32_t>(LoadShared(h.writePos)),
                    static_cast<std::uint32_t>(LoadShared(h.freeBytes))};
}

// Counters as they stand, or those of an empty ring if they cannot be trusted.
[[gnu::always_inline]] inline Counters TrustedCounters(const Ring& ring) {
    Counters c = ReadCounters(ring);
    if (!CountersAreSane(ring, c)) {
        EmptyRing(ring);
        c = Counters{0, 0, 0, ring.capacity};
    }
    return c;
}

}  // namespace

void EmptyRing(const Ring& ring) {
    CaptureHeader& h = *ring.header;
    StoreShared(h.recordCount, 0);
    StoreShared(h.readPos, 0);
    StoreShared(h.writePos, 0);
    StoreShared(h.freeBytes, static_cast<std::int32_t>(ring.capacity));
    StoreShared(h.overflowed, std::uint8_t{0});
}

AppendResult AppendRecord(const Ring& ring, TickSource tick, std::uint8_t type,
                          const std::uint8_t* payload, std::uint16_t length) {
    CaptureHeader& h = *ring.header;
    const Counters c = TrustedCounters(ring);

    if (std::uint32_t{length} + RecordHeaderSize + AdmissionSlack > c.freeBytes) {
        if (LoadShared(h.overflowed) == 0) {
            if (c.freeBytes >= MarkerSize) {
                std::uint8_t marker[MarkerSize] = {};
                EncodeTick(marker, tick());
                const std::uint32_t writePos = RingWrite(ring, c.writePos, marker, MarkerSize);
                __atomic_signal_fence(__ATOMIC_RELEASE);
                StoreShared(h.writePos, static_cast<std::int32_t>(writePos));
                StoreShared(h.freeBytes, static_cast<std::int32_t>(c.freeBytes - MarkerSize));
                StoreShared(h.recordCount, c.recordCount + 1);
            }
            StoreShared(h.overflowed, std::uint8_t{1});
        }
        return AppendResult::Refused;
    }

    std::uint8_t head[RecordHeaderSize];
    EncodeTick(head, tick());
    head[4] = static_cast<std::uint8_t>(length);
    head[5] = static_cast<std::uint8_t>(length >> 8);
    head[6] = type;
    std::uint32_t writePos;
    if (c.writePos + RecordHeaderSize + length < ring.capacity) {
        // Most records end before the ring does: two plain copies, the first of a
        // size the compiler knows, in place of four with a wrap test each.
        std::uint8_t* at = ring.bytes + c.writePos;
        std::memcpy(at, head, RecordHeaderSize);
        std::memcpy(at + RecordHeaderSize, payload, length);
        writePos = c.writePos + RecordHeaderSize + length;
    } else {
        writePos = RingWrite(ring, c.writePos, head, RecordHeaderSize);
        writePos = RingWrite(ring, writePos, payload, length);
    }

    // Published only now that every byte of the record is in place. The fence
    // keeps the compiler from moving the copies past the counters; a holder
    // killed in between must leave the bytes, not the counters, behind.
    __atomic_signal_fence(__ATOMIC_RELEASE);
    StoreShared(h.writePos, static_cast<std::int32_t>(writePos));
    StoreShared(h.freeBytes, static_cast<std::int32_t>(c.freeBytes - RecordHeaderSize - length));
    StoreShared(h.recordCount, c.recordCount + 1);
    StoreShared(h.overflowed, std::uint8_t{0});
    return AppendResult::Appended;
}

TakeResult TakeRecord(const Ring& ring, std::uint32_t room, std::uint8_t* payload,
                      std::uint16_t* length, std::uint8_t* type, std::uint32_t* tick) {
    CaptureHeader& h = *ring.header;
    const Counters c = TrustedCounters(ring);
    if (c.recordCount <= 0) {
        *length = 0;
        return TakeResult::Empty;
    }
    const std::uint32_t used = ring.capacity - c.freeBytes;

    std::uint8_t head[RecordHeaderSize];
    std::uint32_t readPos = RingRead(ring, c.readPos, head, MarkerSize);
    const std::uint16_t recordLength = DecodeLength(head + 4);
    const std::uint32_t entrySize = recordLength == 0 ? MarkerSize : RecordHeaderSize + recordLength;
    if (entrySize > used) {
        // The entry claims more than the ring holds: the stream is not whole.
        EmptyRing(ring);
        *length = 0;
        return TakeResult::Empty;
    }

    TakeResult result = TakeResult::Marker;
    if (recordLength != 0) {
        const std::uint32_t stored = recordLength < room ? recordLength : room;
        if (c.readPos + entrySize < ring.capacity) {
            // The record ends before the ring does: plain copies.
            const std::uint8_t* at = ring.bytes + c.readPos;
            head[6] = at[6];
            if (stored > 0) std::memcpy(payload, at + RecordHeaderSize, stored);
            readPos = c.readPos + entrySize;
        } else {
            readPos = RingRead(ring, readPos, head + MarkerSize, 1);
            if (stored > 0) RingRead(ring, readPos, payload, stored);
            readPos = Advance(readPos, recordLength, ring.capacity);
        }
        *type = head[6];
        result = TakeResult::Record;
    }
    *tick = DecodeTick(head);
    *length = recordLength;

    const std::int32_t recordCount = c.recordCount - 1;
    if (recordCount == 0 && entrySize != used) {
        // Bytes left over with no entry to hold them: start again from empty.
        EmptyRing(ring);
        return result;
    }
    StoreShared(h.readPos, static_cast<std::int32_t>(readPos));
    StoreShared(h.freeBytes, static_cast<std::int32_t>(c.freeBytes + entrySize));
    StoreShared(h.recordCount, recordCount);
    return result;
}

bool RingIsConsistent(const Ring& ring) {
    const Counters c = ReadCounters(ring);
    if (!CountersAreSane(ring, c)) return false;
    std::uint32_t remaining = ring.capacity - c.freeBytes;
    std::uint32_t pos = c.readPos;
    for (std::int32_t i = 0; i < c.recordCount; ++i) {
        if (remaining < MarkerSize) return false;
        std::uint8_t head[MarkerSize];
        RingRead(ring, pos, head, MarkerSize);
        const std::uint16_t recordLength = DecodeLength(head + 4);
        const std::uint32_t entrySize =
            recordLength == 0 ? MarkerSize : RecordHeaderSize + recordLength;
        if (entrySize > remaining) return false;
        remaining -= entrySize;
        pos = Advance(pos, entrySize, ring.capacity);
    }
    return remaining == 0;
}

void RecoverAbandonedRing(const Ring& ring) {
    if (!RingIsConsistent(ring)) EmptyRing(ring);
}

}  // namespace tamsel::store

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

// What a crash can leave in the counters: each in range. Values outside were not
// written by this stream at all.
[[gnu::always_inline]] inline bool CountersInRange(const Ring& ring, const Counters& c) {
    // Negative positions and sizes read as huge unsigned values and fail here too.
    // Every entry takes at least a marker's bytes, which also keeps recordCount + 1
    // from overflowing.
    return c.recordCount >= 0 && c.readPos < ring.capacity && c.writePos < ring.capacity &&
           c.freeBytes <= ring.capacity &&
           static_cast<std::uint32_t>(c.recordCount) <= ring.capacity / MarkerSize;
}

// Cheap checks that keep every access inside the ring whatever the header holds;
// a header that fails them is treated as an empty ring. They imply
// CountersInRange.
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

// The counters after one entry of `size` bytes was appended at c.writePos, in the
// order that keeps a holder killed in between recoverable: free space first,
// then the position behind the entry, then the count. Each store is ordered
// behind the entry's bytes and behind everything stored before it.
void PublishAppended(CaptureHeader& h, const Counters& c, std::uint32_t writePos, std::uint32_t size) {
    PublishShared(h.freeBytes, static_cast<std::int32_t>(c.freeBytes - size));
    PublishShared(h.writePos, static_cast<std::int32_t>(writePos));
    PublishShared(h.recordCount, c.recordCount + 1);
}

// Writes an overflow marker at c.writePos and publishes it; c.freeBytes >= 6.
void AppendMarker(const Ring& ring, const Counters& c, std::uint32_t tick) {
    std::uint8_t marker[MarkerSize] = {};
    EncodeTick(marker, tick);
    const std::uint32_t writePos = RingWrite(ring, c.writePos, marker, MarkerSize);
    PublishAppended(*ring.header, c, writePos, MarkerSize);
}

// The first loss of a run: its marker, stamped by `tick` (read only if the
// marker is written), where there is room, and the flag set whether or not.
template <typename Tick>
void BeginRefusalRun(const Ring& ring, const Counters& c, Tick tick) {
    // Every record admitted leaves room for this marker; only a ring smaller
    // than a marker, or one whose header was scribbled on, has not.
    if (c.freeBytes >= MarkerSize) AppendMarker(ring, c, tick());
    // Set only once the marker is in the ring: a refusal made without the lock
    // relies on it (RefusalIsCertain).
    PublishShared(ring.header->overflowed, std::uint8_t{1});
}

}  // namespace

void EmptyRing(const Ring& ring) {
    CaptureHeader& h = *ring.header;
    // The count goes first: a ring that counts no entry is empty whatever its
    // positions say, also to a holder that finds this half done.
    PublishShared(h.recordCount, 0);
    PublishShared(h.readPos, 0);
    PublishShared(h.writePos, 0);
    PublishShared(h.freeBytes, static_cast<std::int32_t>(ring.capacity));
    PublishShared(h.overflowed, std::uint8_t{0});
}

AppendResult AppendRecord(const Ring& ring, TickSource tick, std::uint8_t type,
                          const std::uint8_t* payload, std::uint16_t length) {
    CaptureHeader& h = *ring.header;
    const Counters c = TrustedCounters(ring);

    if (std::uint32_t{length} + RecordHeaderSize + AdmissionSlack > c.freeBytes) {
        if (LoadShared(h.overflowed) == 0) BeginRefusalRun(ring, c, tick);
        return AppendResult::Refused;
    }

    // Cleared before the record is published: a holder killed in between leaves
    // at worst a second marker for the run, never a run without one.
    if (LoadShared(h.overflowed) != 0) PublishShared(h.overflowed, std::uint8_t{0});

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
    // Published only now that every byte of the record is in place: a holder
    // killed in between must leave the bytes, not the counters, behind.
    PublishAppended(h, c, writePos, RecordHeaderSize + length);
    return AppendResult::Appended;
}

void MarkLoss(const Ring& ring, std::uint32_t tick) {
    const Counters c = TrustedCounters(ring);
    if (LoadShared(ring.header->overflowed) == 0) BeginRefusalRun(ring, c, [tick] { return tick; });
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
    PublishShared(h.readPos, static_cast<std::int32_t>(readPos));
    PublishShared(h.freeBytes, static_cast<std::int32_t>(c.freeBytes + entrySize));
    PublishShared(h.recordCount, recordCount);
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

void RecoverAbandonedRing(const Ring& ring, TickSource tick) {
    if (RingIsConsistent(ring)) return;
    const Counters c = ReadCounters(ring);
    if (!CountersInRange(ring, c) || c.recordCount == 0) {
        EmptyRing(ring);
        return;
    }
    // What a dead holder can have left: writePos behind whole entries, readPos
    // behind taken ones, and free space or the count a step behind either. So the
    // entries from readPos up to writePos are the ring's contents. Equal positions
    // mean an empty ring, or a full one when no byte is free (an append that
    // publishes its position has already published its free space).
    std::uint32_t span = c.writePos >= c.readPos ? c.writePos - c.readPos
                                                 : ring.capacity - c.readPos + c.writePos;
    if (span == 0 && c.freeBytes == 0) span = ring.capacity;

    std::uint32_t pos = c.readPos, kept = 0, lastStart = c.readPos, lastSize = 0;
    std::int32_t entries = 0;
    while (span - kept >= MarkerSize) {
        std::uint8_t head[MarkerSize];
        RingRead(ring, pos, head, MarkerSize);
        const std::uint16_t recordLength = DecodeLength(head + 4);
        const std::uint32_t entrySize = recordLength == 0 ? MarkerSize : RecordHeaderSize + recordLength;
        if (entrySize > span - kept) break;
        lastStart = pos;
        lastSize = entrySize;
        pos = Advance(pos, entrySize, ring.capacity);
        kept += entrySize;
        ++entries;
    }
    const bool lost = kept != span;
    if (lost && ring.capacity - kept < MarkerSize && entries > 0) {
        // The marker must fit: the last whole entry gives way to it.
        pos = lastStart;
        kept -= lastSize;
        --entries;
    }

    // Published so that a recoverer killed part-way leaves a state that this
    // recovery handles again: the shorter chain first, then its counters.
    CaptureHeader& h = *ring.header;
    PublishShared(h.writePos, static_cast<std::int32_t>(pos));
    PublishShared(h.freeBytes, static_cast<std::int32_t>(ring.capacity - kept));
    PublishShared(h.recordCount, entries);
    if (!lost) return;
    const Counters trimmed{entries, c.readPos, pos, ring.capacity - kept};
    const bool marked = trimmed.freeBytes >= MarkerSize;
    if (marked) AppendMarker(ring, trimmed, tick());
    PublishShared(h.overflowed, static_cast<std::uint8_t>(marked ? 1 : 0));
}

bool RefusalIsCertainInRun(const Ring& ring, std::uint16_t length) {
    const CaptureHeader& h = *ring.header;
    // The counters, then the flag: a flag still set after the snapshot means no
    // record was appended since the run's marker was written before it (an
    // append clears the flag before it publishes), so the snapshot shows what
    // the lock would show, or less room only because the consumer made some a
    // moment ago.
    const Counters c{AcquireShared(h.recordCount), static_cast<std::uint32_t>(AcquireShared(h.readPos)),
                     static_cast<std::uint32_t>(AcquireShared(h.writePos)),
                     static_cast<std::uint32_t>(AcquireShared(h.freeBytes))};
    if (AcquireShared(h.overflowed) == 0) return false;
    // A snapshot torn by a holder publishing meanwhile does not hold together.
    if (!CountersAreSane(ring, c)) return false;
    return std::uint32_t{length} + RecordHeaderSize + AdmissionSlack > c.freeBytes;
}

}  // namespace tamsel::store

/*
 * Keeps the stream twice: as bytes in ring_ with counters_, and as decoded entries in waiting_.
 * Append and MarkLoss write both, and Take reads the bytes back and aborts if they disagree with
 * the queue. PutByte and GetByte move only the positions, so their callers check the room first
 * and then adjust freeBytes and recordCount. Adopt and Salvage replace the whole state from a ring
 * filled elsewhere, the first only if WalkRing accepts it, the second by keeping what can still be
 * read.
 */
#include "stream_model.h"

#include <cstdlib>

namespace tamsel::fuzz {

namespace {

// An entry starts with a 4-byte tick and a 2-byte length, both low byte first. Length 0 ends it
// there as a marker; a record goes on with one type byte and its payload.
constexpr std::int64_t kMarkerBytes = 6;
constexpr std::int64_t kRecordHeaderBytes = 7;
// A record is admitted only with room for a marker behind it.
constexpr std::int64_t kSlack = 6;

// The model checks itself too: if its byte ring and its queue ever disagree, the
// model is wrong, and a fuzz run must stop rather than blame the library.
void ModelSelfCheck(bool ok) {
    // Stops without the mismatch message that Fail prints, which tells a broken model from a
    // library difference.
    if (!ok) std::abort();
}

// Lets callers count past the ring's end: in a ring of 100 bytes, position 103 reads byte 3.
// Positions must not be negative.
std::uint8_t At(const std::uint8_t* ring, std::uint32_t capacity, std::int64_t pos) {
    return ring[static_cast<std::uint32_t>(pos % capacity)];
}

}  // namespace

// An empty range counts as true and `bytes` is then not read, which TakeInto relies on when
// nothing is left over.
bool AllBytesAre(const std::uint8_t* bytes, std::size_t count, std::uint8_t value) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != value) return false;
    }
    return true;
}

void FillPayload(std::uint8_t* payload, std::size_t length, std::uint32_t seed,
                 const std::vector<std::uint8_t>& given) {
    std::size_t g = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Cut to the low byte: seed 1 gives 131, 138, 145 and so on. The given bytes are repeated
        // as often as needed and XORed in, so a single 0x10 turns the first of these, 0x83, into
        // 0x93.
        const auto pattern = static_cast<std::uint8_t>(seed * 131u + i * 7u);
        if (given.empty()) {
            payload[i] = pattern;
            continue;
        }
        payload[i] = static_cast<std::uint8_t>(given[g] ^ pattern);
        if (++g == given.size()) g = 0;
    }
}

bool WalkRing(const Counters& c, const std::uint8_t* ring, std::uint32_t capacity,
              std::deque<Entry>* entries) {
    const std::int64_t cap = capacity;
    if (cap <= 0) return false;
    if (c.readPos < 0 || c.readPos >= cap || c.writePos < 0 || c.writePos >= cap) return false;
    if (c.freeBytes < 0 || c.freeBytes > cap) return false;
    if (c.recordCount < 0) return false;
    // With no entries the loop below checks nothing, so the empty state is pinned down here.
    if (c.recordCount == 0 && (c.freeBytes != cap || c.readPos != c.writePos)) return false;

    const std::int64_t occupied = cap - c.freeBytes;
    std::int64_t used = 0;
    std::int64_t pos = c.readPos;
    std::deque<Entry> found;
    for (std::int64_t i = 0; i < c.recordCount; ++i) {
        // Tested before the entry is read, so that only occupied bytes are decoded. As each entry
        // takes at least 6 of them, a huge recordCount ends here early.
        if (used + kMarkerBytes > occupied) return false;
        Entry e;
        for (int k = 0; k < 4; ++k) {
            e.tick |= static_cast<std::uint32_t>(At(ring, capacity, pos + k)) << (8 * k);
        }
        e.length = static_cast<std::uint16_t>(At(ring, capacity, pos + 4) |
                                              (At(ring, capacity, pos + 5) << 8));
        std::int64_t size = kMarkerBytes;
        if (e.length == 0) {
            e.kind = Entry::Kind::Marker;
        } else {
            size = kRecordHeaderBytes + e.length;
            if (used + size > occupied) return false;
            e.kind = Entry::Kind::Record;
            e.type = At(ring, capacity, pos + 6);
            if (entries) {
                e.payload.resize(e.length);
                for (std::int64_t k = 0; k < e.length; ++k) {
                    e.payload[static_cast<std::size_t>(k)] = At(ring, capacity, pos + 7 + k);
                }
            }
        }
        used += size;
        pos = (pos + size) % cap;
        if (entries) found.push_back(std::move(e));
    }
    // In a ring of 100 bytes with readPos 90, a record of length 5 and a marker take 12 + 6 bytes,
    // so freeBytes must be 82 and writePos 8. The byte count is needed besides the position, since
    // a full and an empty ring both have equal positions.
    if (used != occupied || pos != c.writePos) return false;
    // Handed over only on success, so a rejected ring leaves the caller's list as it was.
    if (entries) *entries = std::move(found);
    return true;
}

StreamModel::StreamModel(std::uint32_t capacity) : capacity_(capacity), ring_(capacity, 0) {
    Empty();
}

bool StreamModel::Adopt(const Counters& counters, const std::uint8_t* ring) {
    std::deque<Entry> entries;
    if (!WalkRing(counters, ring, capacity_, &entries)) return false;
    counters_ = counters;
    // Copies the free bytes as well, because Compare checks the whole ring.
    ring_.assign(ring, ring + capacity_);
    waiting_ = std::move(entries);
    return true;
}

// Overwrites without looking at the free count; the caller has made sure of the room. The wrap
// keeps writePos below the capacity.
void StreamModel::PutByte(std::uint8_t b) {
    ring_[static_cast<std::uint32_t>(counters_.writePos)] = b;
    counters_.writePos += 1;
    if (static_cast<std::uint32_t>(counters_.writePos) == capacity_) counters_.writePos = 0;
}

std::uint8_t StreamModel::GetByte() {
    std::uint8_t b = ring_[static_cast<std::uint32_t>(counters_.readPos)];
    counters_.readPos += 1;
    if (static_cast<std::uint32_t>(counters_.readPos) == capacity_) counters_.readPos = 0;
    return b;
}

bool StreamModel::MarkLoss(std::uint32_t tick) {
    // The run already has its marker, or had no room for one.
    if (counters_.overflowed != 0) return false;
    counters_.overflowed = 1;
    // The run is flagged even if the marker does not fit, as in a ring of 5 bytes, so later
    // refusals do not try again.
    if (counters_.freeBytes < static_cast<std::int32_t>(kMarkerBytes)) return false;
    for (int k = 0; k < 4; ++k) PutByte(static_cast<std::uint8_t>(tick >> (8 * k)));
    PutByte(0);
    PutByte(0);
    counters_.recordCount += 1;
    counters_.freeBytes -= static_cast<std::int32_t>(kMarkerBytes);
    Entry marker;
    marker.kind = Entry::Kind::Marker;
    marker.tick = tick;
    waiting_.push_back(std::move(marker));
    return true;
}

// The length must be at least 1: a record with length 0 would read back as a marker and trip the
// self-check in Take.
bool StreamModel::Append(std::uint8_t type, const std::uint8_t* payload, std::uint16_t length,
                         std::uint32_t tick, bool* tickRead) {
    *tickRead = false;
    // With 100 bytes free, length 87 needs 87 + 7 + 6 = 100 and is admitted, leaving 6 for a
    // marker; 88 is refused.
    if (static_cast<std::int64_t>(length) + kRecordHeaderBytes + kSlack > counters_.freeBytes) {
        *tickRead = MarkLoss(tick);
        return false;
    }
    // A record that fits ends the run of refusals, so the next refusal gets a marker of its own.
    counters_.overflowed = 0;
    *tickRead = true;
    for (int k = 0; k < 4; ++k) PutByte(static_cast<std::uint8_t>(tick >> (8 * k)));
    PutByte(static_cast<std::uint8_t>(length & 0xFF));
    PutByte(static_cast<std::uint8_t>(length >> 8));
    PutByte(type);
    for (std::uint32_t i = 0; i < length; ++i) PutByte(payload[i]);
    counters_.recordCount += 1;
    counters_.freeBytes -= static_cast<std::int32_t>(kRecordHeaderBytes + length);
    Entry record;
    record.kind = Entry::Kind::Record;
    record.tick = tick;
    record.length = length;
    record.type = type;
    record.payload.assign(payload, payload + length);
    waiting_.push_back(std::move(record));
    return true;
}

// Decodes the entry from the bytes and checks it against the front of the queue. The overflow flag
// stays as it is: making room does not end a run of refusals, only an admitted record or an empty
// ring does.
Entry StreamModel::Take(std::uint32_t room) {
    Entry out;
    if (counters_.recordCount <= 0) {
        ModelSelfCheck(waiting_.empty());
        out.kind = Entry::Kind::Empty;
        return out;
    }
    ModelSelfCheck(!waiting_.empty());
    const Entry expected = waiting_.front();
    waiting_.pop_front();

    for (int k = 0; k < 4; ++k) out.tick |= static_cast<std::uint32_t>(GetByte()) << (8 * k);
    std::uint16_t low = GetByte();
    std::uint16_t high = GetByte();
    out.length = static_cast<std::uint16_t>(low | (high << 8));
    ModelSelfCheck(out.tick == expected.tick && out.length == expected.length);
    if (out.length == 0) {
        ModelSelfCheck(expected.kind == Entry::Kind::Marker);
        out.kind = Entry::Kind::Marker;
        counters_.recordCount -= 1;
        counters_.freeBytes += static_cast<std::int32_t>(kMarkerBytes);
        return out;
    }
    out.kind = Entry::Kind::Record;
    out.type = GetByte();
    ModelSelfCheck(expected.kind == Entry::Kind::Record && out.type == expected.type);
    // Reads the whole payload even if less fits, so the rest of a cut record is gone. With room 10
    // and length 25, 10 bytes are returned and 32 become free.
    for (std::uint32_t i = 0; i < out.length; ++i) {
        std::uint8_t b = GetByte();
        ModelSelfCheck(b == expected.payload[i]);
        if (i < room) out.payload.push_back(b);
    }
    counters_.recordCount -= 1;
    counters_.freeBytes += static_cast<std::int32_t>(kRecordHeaderBytes + out.length);
    return out;
}

void StreamModel::Salvage(const Counters& c, const std::uint8_t* ring, std::uint32_t tick, bool* tickRead) {
    *tickRead = false;
    const std::int64_t cap = capacity_;
    // No more entries can exist than markers would fit: at most 16 in a ring of 100 bytes.
    const bool inRange = c.readPos >= 0 && c.readPos < cap && c.writePos >= 0 && c.writePos < cap &&
                         c.freeBytes >= 0 && c.freeBytes <= cap && c.recordCount >= 0 &&
                         static_cast<std::int64_t>(c.recordCount) <= cap / kMarkerBytes;
    ring_.assign(ring, ring + capacity_);
    if (!inRange || c.recordCount == 0) {
        Empty();
        return;
    }
    // The entries between the positions, or all the way round when they are
    // equal and nothing is free.
    std::int64_t span = (c.writePos - c.readPos + cap) % cap;
    // Equal positions with any other free count leave a span of 0: nothing is kept, and nothing
    // counts as lost either.
    if (span == 0 && c.freeBytes == 0) span = cap;
    std::deque<Entry> kept;
    std::vector<std::int64_t> sizes;
    std::int64_t used = 0;
    // Goes by the positions alone; the recordCount found is not used to end the walk.
    while (span - used >= kMarkerBytes) {
        const std::int64_t pos = c.readPos + used;
        Entry e;
        for (int k = 0; k < 4; ++k) e.tick |= static_cast<std::uint32_t>(At(ring, capacity_, pos + k)) << (8 * k);
        e.length = static_cast<std::uint16_t>(At(ring, capacity_, pos + 4) | (At(ring, capacity_, pos + 5) << 8));
        std::int64_t size = kMarkerBytes;
        e.kind = Entry::Kind::Marker;
        if (e.length != 0) {
            size = kRecordHeaderBytes + e.length;
            e.kind = Entry::Kind::Record;
            if (size <= span - used) {
                e.type = At(ring, capacity_, pos + 6);
                for (std::int64_t k = 0; k < e.length; ++k) e.payload.push_back(At(ring, capacity_, pos + 7 + k));
            }
        }
        // The entry claims more bytes than remain before writePos, so it and everything behind it
        // are given up.
        if (size > span - used) break;
        used += size;
        sizes.push_back(size);
        kept.push_back(std::move(e));
    }
    const bool lost = used != span;
    // If 97 of 100 bytes are kept, the 3 left cannot hold a marker. The last kept entry is given
    // up for it, which frees at least 6 bytes.
    if (lost && cap - used < kMarkerBytes && !kept.empty()) {
        used -= sizes.back();
        kept.pop_back();
    }
    counters_.readPos = c.readPos;
    counters_.writePos = static_cast<std::int32_t>((c.readPos + used) % cap);
    // Worked out from what was kept; the free count found may not match it.
    counters_.freeBytes = static_cast<std::int32_t>(cap - used);
    counters_.recordCount = static_cast<std::int32_t>(kept.size());
    counters_.overflowed = c.overflowed;
    waiting_ = std::move(kept);
    // Every byte up to writePos belonged to a whole entry, so only the counters needed repair and
    // no marker is due.
    if (!lost) return;
    counters_.overflowed = 0;
    if (counters_.freeBytes < kMarkerBytes) return;
    *tickRead = true;
    for (int k = 0; k < 4; ++k) PutByte(static_cast<std::uint8_t>(tick >> (8 * k)));
    PutByte(0);
    PutByte(0);
    counters_.recordCount += 1;
    counters_.freeBytes -= static_cast<std::int32_t>(kMarkerBytes);
    // The marker opens a run, so refusals before the next admitted record add no second one.
    counters_.overflowed = 1;
    Entry marker;
    marker.kind = Entry::Kind::Marker;
    marker.tick = tick;
    waiting_.push_back(std::move(marker));
}

// Resets the positions and the overflow flag too, so the next refusal writes a marker again if
// there is room.
void StreamModel::Empty() {
    counters_ = Counters{};
    counters_.freeBytes = static_cast<std::int32_t>(capacity_);
    waiting_.clear();
}

}  // namespace tamsel::fuzz

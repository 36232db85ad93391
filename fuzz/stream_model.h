// A reference for the record stream, written from the entry format alone and kept
// deliberately naive: plain integers, a byte vector, one byte at a time with a
// wrap test per byte, and a queue of what should come out. The fuzz targets run it
// in lockstep with the library and compare everything after every operation.
//
// It shares no code with the library: only the header layout (CaptureHeader) is
// common, because that layout is what both sides must agree on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tamsel::fuzz {

// One entry as a take hands it back.
struct Entry {
    enum class Kind { Record, Marker, Empty };
    Kind kind = Kind::Empty;
    std::uint32_t tick = 0;
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;  // the whole payload (queue) or the stored part (take)
};

// The counters of the header, in the types the header uses.
struct Counters {
    std::int32_t recordCount = 0;
    std::int32_t readPos = 0;
    std::int32_t writePos = 0;
    std::int32_t freeBytes = 0;
    std::uint8_t overflowed = 0;
};

// Walks the waiting entries of a ring described by `counters` and checks the
// invariants: positions below capacity, 0 <= freeBytes <= capacity,
// recordCount >= 0, an empty ring has all its room free and readPos == writePos,
// and recordCount entries starting at readPos take exactly capacity - freeBytes
// bytes and end at writePos. Fills `entries` (if not null) when they hold.
// Terminates after at most capacity / 6 steps whatever the counters say.
bool WalkRing(const Counters& counters, const std::uint8_t* ring, std::uint32_t capacity,
              std::deque<Entry>* entries);

// True when every one of the `count` bytes at `bytes` equals `value`.
bool AllBytesAre(const std::uint8_t* bytes, std::size_t count, std::uint8_t value);

// A payload that differs from record to record: `seed` and the bytes `given` by
// the input (if any) mixed into every byte.
void FillPayload(std::uint8_t* payload, std::size_t length, std::uint32_t seed,
                 const std::vector<std::uint8_t>& given);

class StreamModel {
public:
    explicit StreamModel(std::uint32_t capacity);

    // Takes over a ring someone else filled, if WalkRing accepts it; otherwise
    // leaves the model as it was and returns false.
    bool Adopt(const Counters& counters, const std::uint8_t* ring);

    // Appends or refuses. `tick` is what the clock says now; *tickRead tells
    // whether an entry (record or marker) was written and so the clock read.
    bool Append(std::uint8_t type, const std::uint8_t* payload, std::uint16_t length,
                std::uint32_t tick, bool* tickRead);

    // A loss that never reached the ring, at `tick`: the first refusal of a run
    // in all but the record. Returns whether a marker was written.
    bool MarkLoss(std::uint32_t tick);

    // Takes the oldest entry into at most `room` payload bytes.
    Entry Take(std::uint32_t room);

    // Counters of an empty ring; ring bytes stay.
    void Empty();

    // What the next holder must make of a ring that a dead holder left not whole
    // (`counters` and `ring` as found): empty if the counters are out of range or
    // count nothing; otherwise every whole entry from readPos on up to writePos
    // (all the way round when they are equal and nothing is free) is kept, a
    // torn rest is dropped and a marker stamped `tick` put in its place, after
    // the last kept entry if there is no room for it otherwise. *tickRead tells
    // whether the marker was written.
    void Salvage(const Counters& counters, const std::uint8_t* ring, std::uint32_t tick, bool* tickRead);

    const Counters& counters() const { return counters_; }
    const std::vector<std::uint8_t>& ring() const { return ring_; }
    std::uint32_t capacity() const { return capacity_; }
    const std::deque<Entry>& waiting() const { return waiting_; }

private:
    void PutByte(std::uint8_t b);
    std::uint8_t GetByte();

    std::uint32_t capacity_;
    Counters counters_;
    std::vector<std::uint8_t> ring_;
    std::deque<Entry> waiting_;  // what the takes must yield, oldest first
};

}  // namespace tamsel::fuzz

// Self-checking records from 6 bytes up, for tests in which processes die at any
// moment: every record says who wrote it and its place in that writer's order,
// and carries a checksum over its length and all its other bytes, so a consumer
// tells a whole record from a torn, mixed or shortened one.
//
//   bytes 0-1  producer (u16 LE)
//   bytes 2-3  Fletcher-16 of the length (u16 LE) and of bytes 4..end
//   bytes 4-   sequence (u32 LE), as many of its low bytes as fit (2 at least),
//              then filler derived from producer, sequence and offset
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace tamsel::test {

inline constexpr std::size_t MinStormRecord = 6;
inline constexpr std::size_t MaxStormRecord = 1500;

std::vector<std::uint8_t> MakeStormRecord(std::uint16_t producer, std::uint32_t sequence,
                                          std::size_t length);

struct StormRecord {
    bool whole = false;
    std::uint16_t producer = 0;
    std::uint32_t sequenceLow = 0;  // the low sequenceBytes bytes of the sequence
    int sequenceBytes = 0;          // 2, 3 or 4
};
StormRecord ReadStormRecord(const std::uint8_t* data, std::size_t length);

// Per producer, checks that sequences only rise, also when a record carries only
// the low bytes of its sequence: such a record is placed at the lowest sequence
// above the last one that has those low bytes, never above its true value, so a
// record out of order is caught by the next one that carries its full sequence.
class ProducerOrder {
public:
    // False if the record comes before one already seen from its producer.
    bool Accept(const StormRecord& record);
    // The highest sequence known per producer, and taking such a table over.
    const std::map<std::uint16_t, std::uint64_t>& last() const { return last_; }
    void Restore(std::uint16_t producer, std::uint64_t sequence) { last_[producer] = sequence; }
    // A new writer under an old writer's number starts its own order.
    void Forget(std::uint16_t producer) { last_.erase(producer); }

private:
    std::map<std::uint16_t, std::uint64_t> last_;
};

}  // namespace tamsel::test

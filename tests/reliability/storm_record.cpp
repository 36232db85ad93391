/*
 * Builds and checks the records of the storm tests. MakeStormRecord writes sequence and filler
 * first and then the checksum over them; ReadStormRecord recomputes it and fills in the fields
 * only when it matches. ProducerOrder takes records read this way and remembers the last sequence
 * per producer, widening shortened sequences to full ones.
 */
#include "storm_record.h"

namespace tamsel::test {
namespace {

// The length goes in first, so a shortened record fails even if its remaining bytes are intact.
// Length 6 with data 1, 0 takes (a, b) through (6, 6), (6, 12), (7, 19), (7, 26) and gives 0x1A07.
std::uint16_t Fletcher16(std::size_t length, const std::uint8_t* data, std::size_t count) {
    std::uint32_t a = 0, b = 0;
    auto add = [&](std::uint8_t byte) {
        a = (a + byte) % 255;
        b = (b + a) % 255;
    };
    add(static_cast<std::uint8_t>(length));
    add(static_cast<std::uint8_t>(length >> 8));
    for (std::size_t i = 0; i < count; ++i) add(data[i]);
    return static_cast<std::uint16_t>(b << 8 | a);
}

// 6 bytes leave room for 2 sequence bytes, 7 for 3, and 8 or more for all 4.
int SequenceBytes(std::size_t length) { return length >= 8 ? 4 : static_cast<int>(length - 4); }

}  // namespace

std::vector<std::uint8_t> MakeStormRecord(std::uint16_t producer, std::uint32_t sequence,
                                          std::size_t length) {
    if (length < MinStormRecord) length = MinStormRecord;
    std::vector<std::uint8_t> r(length);
    r[0] = static_cast<std::uint8_t>(producer);
    r[1] = static_cast<std::uint8_t>(producer >> 8);
    const int sequenceBytes = SequenceBytes(length);
    for (int k = 0; k < sequenceBytes; ++k) r[4 + k] = static_cast<std::uint8_t>(sequence >> (8 * k));
    for (std::size_t i = 4 + static_cast<std::size_t>(sequenceBytes); i < length; ++i) {
        r[i] = static_cast<std::uint8_t>(producer * 29u + sequence * 13u + i * 7u + (i >> 8));
    }
    const std::uint16_t check = Fletcher16(length, r.data() + 4, length - 4);
    r[2] = static_cast<std::uint8_t>(check);
    r[3] = static_cast<std::uint8_t>(check >> 8);
    return r;
}

StormRecord ReadStormRecord(const std::uint8_t* data, std::size_t length) {
    StormRecord s;
    if (length < MinStormRecord) return s;
    const std::uint16_t check = static_cast<std::uint16_t>(data[2] | data[3] << 8);
    if (check != Fletcher16(length, data + 4, length - 4)) return s;
    s.producer = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    s.sequenceBytes = SequenceBytes(length);
    for (int k = 0; k < s.sequenceBytes; ++k) s.sequenceLow |= std::uint32_t{data[4 + k]} << (8 * k);
    s.whole = true;
    return s;
}

bool ProducerOrder::Accept(const StormRecord& record) {
    const auto found = last_.find(record.producer);
    if (found == last_.end()) {
        last_[record.producer] = record.sequenceLow;
        return true;
    }
    const std::uint64_t last = found->second;
    if (record.sequenceBytes == 4) {
        if (record.sequenceLow <= last) return false;
        found->second = record.sequenceLow;
        return true;
    }
    // With 2 bytes the span is 65536. After 70000, low bytes 4474 are placed at 65536 + 4474 =
    // 70010; low bytes 10 would give 65546, which is not above 70000, so they move up one span to
    // 131082.
    const std::uint64_t span = std::uint64_t{1} << (8 * record.sequenceBytes);
    std::uint64_t placed = ((last + 1) & ~(span - 1)) | record.sequenceLow;
    if (placed <= last) placed += span;
    found->second = placed;
    return true;
}

}  // namespace tamsel::test

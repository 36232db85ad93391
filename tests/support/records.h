// Self-checking test records: who wrote it, its sequence number, and a pattern
// derived from both, so a consumer can tell a whole record from a torn one.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tamsel::test {

inline constexpr std::size_t MinCheckedRecord = 8;  // producer u16, sequence u32, pattern...

inline std::uint8_t PatternByte(std::uint16_t producer, std::uint32_t sequence, std::size_t i) {
    return static_cast<std::uint8_t>(producer * 31u + sequence * 17u + i * 7u + (i >> 8));
}

inline std::vector<std::uint8_t> MakeCheckedRecord(std::uint16_t producer, std::uint32_t sequence,
                                                   std::size_t length) {
    if (length < MinCheckedRecord) length = MinCheckedRecord;
    std::vector<std::uint8_t> r(length);
    std::memcpy(r.data(), &producer, 2);
    std::memcpy(r.data() + 2, &sequence, 4);
    for (std::size_t i = 6; i < length; ++i) r[i] = PatternByte(producer, sequence, i);
    return r;
}

struct CheckedRecord {
    bool whole;
    std::uint16_t producer;
    std::uint32_t sequence;
};

inline CheckedRecord ReadCheckedRecord(const std::uint8_t* data, std::size_t length) {
    CheckedRecord c{false, 0, 0};
    if (length < MinCheckedRecord) return c;
    std::memcpy(&c.producer, data, 2);
    std::memcpy(&c.sequence, data + 2, 4);
    for (std::size_t i = 6; i < length; ++i)
        if (data[i] != PatternByte(c.producer, c.sequence, i)) return c;
    c.whole = true;
    return c;
}

}  // namespace tamsel::test

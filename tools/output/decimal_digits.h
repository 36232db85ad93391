// Integers as decimal digits, written at a pointer: for the writers that lay
// a row out in room made beforehand (at most 20 digits, and a sign).
#pragma once

#include <cstdint>
#include <cstring>

namespace tamsel::tools {

inline char* WriteDecimal(char* p, std::uint64_t value) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    static constexpr std::uint64_t kPowersOfTen[] = {1ull,
                                                     10ull,
                                                     100ull,
                                                     1000ull,
                                                     10000ull,
                                                     100000ull,
                                                     1000000ull,
                                                     10000000ull,
                                                     100000000ull,
                                                     1000000000ull,
                                                     10000000000ull,
                                                     100000000000ull,
                                                     1000000000000ull,
                                                     10000000000000ull,
                                                     100000000000000ull,
                                                     1000000000000000ull,
                                                     10000000000000000ull,
                                                     100000000000000000ull,
                                                     1000000000000000000ull,
                                                     10000000000000000000ull};
    // The digits from the bits: log10(2) is about 1233 / 4096, one too few at most.
    const int bits = 64 - __builtin_clzll(value | 1);
    const int guess = (bits * 1233) >> 12;
    const int digits = value == 0 ? 1 : guess + (value >= kPowersOfTen[guess] ? 1 : 0);
    char* end = p + digits;
    char* at = end;
    while (value >= 100) {
        const auto pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        at -= 2;
        std::memcpy(at, kPairs + pair, 2);
    }
    if (value >= 10) {
        at -= 2;
        std::memcpy(at, kPairs + value * 2, 2);
    } else {
        *--at = static_cast<char>('0' + value);
    }
    return end;
}

inline char* WriteDecimal(char* p, std::int64_t value) {
    if (value >= 0) return WriteDecimal(p, static_cast<std::uint64_t>(value));
    *p++ = '-';
    return WriteDecimal(p, ~static_cast<std::uint64_t>(value) + 1);
}

}  // namespace tamsel::tools

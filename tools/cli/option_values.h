// Values that several tools take on their command lines: identifiers, sizes,
// numbers. Each parser answers nullopt (or false) for any text it cannot use
// whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::tools {

// "2016" or "0x7E0" (decimal, or hex after 0x; no octal), at most `limit`.
std::optional<std::uint64_t> ParseDecimalOrHex(const std::string& text, std::uint64_t limit);
// "64M", "512k", "1G", "1048576": bytes, with binary K, M, G (KiB, MiB, GiB).
// A size too large to count in 64 bits reads as the largest count: larger than
// any memory, so that the caller refuses it as too large, not as malformed.
std::optional<std::uint64_t> ParseByteSize(const std::string& text);
// A --buffer size: as ParseByteSize, at least 2M.
std::optional<std::uint64_t> ParseBufferSize(const std::string& text);
// A --ccp-ids pair "MASTER,SLAVE", each as ParseDecimalOrHex, 29 bits at most.
bool ParseCcpIds(const std::string& text, std::uint32_t* master, std::uint32_t* slave);

// What a number option takes: a finite decimal number from `least` to `most`
// `unit`. `least` is the smallest value the tool can act on (a duration
// below a millisecond, say, ends before it starts). With `zeroMeans`, 0 is
// taken too and means that ("never"); with `whole`, only whole numbers.
struct NumberRange {
    double least;
    double most;
    const char* unit;
    const char* zeroMeans = nullptr;
    bool whole = false;
};
// How long a tool may be asked to run (--duration): a millisecond, the clock's
// step, to about 31 years.
inline constexpr NumberRange kRunSeconds{0.001, 1e9, "seconds"};

// The number in `text`, or nullopt with *error saying what is taken: NaN,
// infinities, hex and anything out of range are refused.
std::optional<double> ParseNumber(const std::string& text, const NumberRange& range, std::string* error);

}  // namespace tamsel::tools

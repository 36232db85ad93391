#include "cli/option_values.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tamsel::tools {
namespace {

constexpr std::uint64_t kMaxCanId = 0x1FFFFFFF;  // 29 bits

// A limit as a user writes it: 1000000, not 1e+06; 0.001, not 1e-03.
std::string Limit(double value) {
    return value == std::floor(value) && std::fabs(value) < 1e15 ? fmt::format("{:.0f}", value)
                                                                 : fmt::format("{}", value);
}

bool ParseCanId(const std::string& text, std::uint32_t* id) {
    const std::optional<std::uint64_t> value = ParseDecimalOrHex(text, kMaxCanId);
    if (!value) return false;
    *id = static_cast<std::uint32_t>(*value);
    return true;
}

}  // namespace

std::optional<std::uint64_t> ParseDecimalOrHex(const std::string& text, std::uint64_t limit) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.size() > 16 || digits.find_first_not_of(allowed) != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long value = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (value > limit) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> ParseByteSize(const std::string& text) {
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    const std::size_t end = text.find_first_not_of("0123456789");
    const std::string number = text.substr(0, end);
    std::string unit = end == std::string::npos ? "" : text.substr(end);
    if (number.empty()) return std::nullopt;
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    unsigned shift = 0;
    if (unit == "K" || unit == "KIB") {
        shift = 10;
    } else if (unit == "M" || unit == "MIB") {
        shift = 20;
    } else if (unit == "G" || unit == "GIB") {
        shift = 30;
    } else if (!unit.empty() && unit != "B") {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char digit : number) {
        const auto d = static_cast<std::uint64_t>(digit - '0');
        if (value > (kLargest - d) / 10) return kLargest;
        value = value * 10 + d;
    }
    return value > (kLargest >> shift) ? kLargest : value << shift;
}

std::optional<std::uint64_t> ParseBufferSize(const std::string& text) {
    const std::optional<std::uint64_t> bytes = ParseByteSize(text);
    if (!bytes || *bytes < (std::uint64_t{2} << 20)) return std::nullopt;
    return bytes;
}

std::optional<double> ParseNumber(const std::string& text, const NumberRange& range, std::string* error) {
    // Plain decimal digits, a point, an exponent: no spaces, no hex.
    const bool plain = !text.empty() && text.find_first_not_of("0123456789.eE+-") == std::string::npos;
    char* end = nullptr;
    errno = 0;
    const double value = plain ? std::strtod(text.c_str(), &end) : 0;
    // Out of a double's range either way: 1e400 is no number, and 1e-400 no 0.
    const bool whole = plain && end == text.c_str() + text.size() && errno != ERANGE;
    const bool taken = whole && std::isfinite(value) && (!range.whole || value == std::floor(value)) &&
                       ((value >= range.least && value <= range.most) || (range.zeroMeans && value == 0));
    if (taken) return value;
    *error = fmt::format("expected {}{}{} to {} {}, got '{}'",
                         range.zeroMeans ? fmt::format("0 ({}) or ", range.zeroMeans) : std::string(),
                         range.whole ? "a whole number from " : "", Limit(range.least), Limit(range.most), range.unit,
                         text);
    return std::nullopt;
}

bool ParseCcpIds(const std::string& text, std::uint32_t* master, std::uint32_t* slave) {
    const std::size_t comma = text.find(',');
    return comma != std::string::npos && ParseCanId(text.substr(0, comma), master) &&
           ParseCanId(text.substr(comma + 1), slave);
}

}  // namespace tamsel::tools

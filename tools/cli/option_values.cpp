#include "cli/option_values.h"

#include <cctype>
#include <limits>

namespace tamsel::tools {
namespace {

constexpr std::uint64_t kMaxCanId = 0x1FFFFFFF;  // 29 bits
// In 64 bits: a 32-bit size_t holds no 64 GiB.
constexpr std::uint64_t kMaxBufferBytes = std::uint64_t{64} << 30;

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

std::optional<std::size_t> ParseByteSize(const std::string& text) {
    const std::size_t end = text.find_first_not_of("0123456789");
    const std::string number = text.substr(0, end);
    std::string unit = end == std::string::npos ? "" : text.substr(end);
    if (number.empty() || number.size() > 12) return std::nullopt;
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
    const unsigned long long value = std::stoull(number);
    if (value > (kMaxBufferBytes >> shift)) return std::nullopt;
    const std::uint64_t bytes = static_cast<std::uint64_t>(value) << shift;
    if (bytes > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

std::optional<std::size_t> ParseBufferSize(const std::string& text) {
    const std::optional<std::size_t> bytes = ParseByteSize(text);
    if (!bytes || *bytes < (std::size_t{2} << 20)) return std::nullopt;
    return bytes;
}

bool ParseCcpIds(const std::string& text, std::uint32_t* master, std::uint32_t* slave) {
    const std::size_t comma = text.find(',');
    return comma != std::string::npos && ParseCanId(text.substr(0, comma), master) &&
           ParseCanId(text.substr(comma + 1), slave);
}

}  // namespace tamsel::tools

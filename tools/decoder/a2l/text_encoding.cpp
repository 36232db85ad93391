#include "decoder/a2l/text_encoding.h"

#include <cstdint>
#include <initializer_list>

namespace tamsel::tools::a2l {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::uint8_t Byte(const std::string& text, std::size_t i) { return static_cast<std::uint8_t>(text[i]); }

std::string FromUtf32(const std::string& text, bool bigEndian) {
    std::string out;
    out.reserve(text.size() / 4);
    for (std::size_t i = 4; i + 4 <= text.size(); i += 4) {
        char32_t c = 0;
        for (std::size_t k = 0; k < 4; ++k) c |= char32_t{Byte(text, i + k)} << (8 * (bigEndian ? 3 - k : k));
        AppendUtf8(out, c);
    }
    if (text.size() % 4 != 0) AppendUtf8(out, kReplacement);
    return out;
}

std::string FromUtf16(const std::string& text, bool bigEndian) {
    const auto unit = [&](std::size_t i) -> char32_t {
        return bigEndian ? char32_t(Byte(text, i) << 8 | Byte(text, i + 1)) : char32_t(Byte(text, i + 1) << 8 | Byte(text, i));
    };
    std::string out;
    out.reserve(text.size() / 2);
    std::size_t i = 2;
    for (; i + 2 <= text.size(); i += 2) {
        const char32_t first = unit(i);
        if (first >= 0xD800 && first < 0xDC00 && i + 4 <= text.size()) {
            const char32_t second = unit(i + 2);
            if (second >= 0xDC00 && second < 0xE000) {
                AppendUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, first);  // a lone surrogate becomes U+FFFD there
    }
    if (i < text.size()) AppendUtf8(out, kReplacement);
    return out;
}

bool StartsWith(const std::string& text, std::initializer_list<std::uint8_t> bytes) {
    if (text.size() < bytes.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t b : bytes) {
        if (Byte(text, i++) != b) return false;
    }
    return true;
}

}  // namespace

void MakeUtf8(std::string* text) {
    // UTF-32 first: its little-endian mark begins as UTF-16's does.
    if (StartsWith(*text, {0xFF, 0xFE, 0x00, 0x00})) {
        *text = FromUtf32(*text, false);
    } else if (StartsWith(*text, {0x00, 0x00, 0xFE, 0xFF})) {
        *text = FromUtf32(*text, true);
    } else if (StartsWith(*text, {0xFF, 0xFE})) {
        *text = FromUtf16(*text, false);
    } else if (StartsWith(*text, {0xFE, 0xFF})) {
        *text = FromUtf16(*text, true);
    } else if (StartsWith(*text, {0xEF, 0xBB, 0xBF})) {
        text->erase(0, 3);
    }
}

}  // namespace tamsel::tools::a2l

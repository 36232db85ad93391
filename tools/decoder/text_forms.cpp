#include "decoder/text_forms.h"

#include <cstdint>

namespace tamsel::tools {
namespace {

// Length of the valid UTF-8 character at text[pos], or 0 if the byte there
// does not start one (stray continuation, overlong form, surrogate, beyond
// U+10FFFF, cut short).
std::size_t Utf8CharLength(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

void Put(std::string& out, std::string_view text) { out.append(text); }
void Put(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

template <typename Out>
void AppendEscape(Out& out, std::uint8_t b) {
    switch (b) {
        case '\t': return Put(out, "\\t");
        case '\n': return Put(out, "\\n");
        case '\r': return Put(out, "\\r");
        case '\\': return Put(out, "\\\\");
        case '"': return Put(out, "\\\"");
        default: {
            static const char digits[] = "0123456789ABCDEF";
            const char hex[4] = {'\\', 'x', digits[b >> 4], digits[b & 0x0F]};
            return Put(out, std::string_view(hex, sizeof hex));
        }
    }
}

template <typename Out>
void AppendVisible(Out& out, std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const auto b = static_cast<std::uint8_t>(bytes[pos]);
        if (b < 0x20 || b == 0x7F || b == '\\' || b == '"') {
            AppendEscape(out, b);
            ++pos;
            continue;
        }
        const std::size_t length = Utf8CharLength(bytes, pos);
        if (length == 0) {
            AppendEscape(out, b);
            ++pos;
            continue;
        }
        // C1 control characters (U+0080..U+009F) move terminals too.
        if (length == 2 && b == 0xC2 && static_cast<std::uint8_t>(bytes[pos + 1]) < 0xA0) {
            AppendEscape(out, b);
            AppendEscape(out, static_cast<std::uint8_t>(bytes[pos + 1]));
        } else {
            Put(out, bytes.substr(pos, length));
        }
        pos += length;
    }
}

}  // namespace

std::string VisibleText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    AppendVisible(out, bytes);
    return out;
}

void AppendVisibleText(fmt::memory_buffer& out, std::string_view bytes) { AppendVisible(out, bytes); }

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    AppendValidUtf8(out, bytes);
    return out;
}

void AppendValidUtf8(std::string& out, std::string_view bytes) {
    out.reserve(out.size() + bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = Utf8CharLength(bytes, pos);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
}

}  // namespace tamsel::tools

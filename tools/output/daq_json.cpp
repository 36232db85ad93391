#include "output/daq_json.h"

#include <cmath>

namespace tamsel::tools {
namespace {

void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

template <typename Integer>
void AppendInteger(fmt::memory_buffer& out, Integer value) {
    const fmt::format_int text(value);
    out.append(text.data(), text.data() + text.size());
}

void AppendOptionalString(fmt::memory_buffer& out, const std::optional<std::string_view>& text) {
    if (text) {
        AppendJsonString(out, *text);
    } else {
        Append(out, "null");
    }
}

bool NeedsEscape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

}  // namespace

void AppendJsonString(fmt::memory_buffer& out, std::string_view text) {
    out.push_back('"');
    std::size_t plain = 0;
    while (plain < text.size() && !NeedsEscape(text[plain])) ++plain;
    out.append(text.data(), text.data() + plain);
    for (std::size_t i = plain; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '"': Append(out, "\\\""); break;
            case '\\': Append(out, "\\\\"); break;
            case '\b': Append(out, "\\b"); break;
            case '\f': Append(out, "\\f"); break;
            case '\n': Append(out, "\\n"); break;
            case '\r': Append(out, "\\r"); break;
            case '\t': Append(out, "\\t"); break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    fmt::format_to(fmt::appender(out), "\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void AppendJsonReal(fmt::memory_buffer& out, double value) {
    if (!std::isfinite(value)) return Append(out, "null");
    fmt::format_to(fmt::appender(out), "{}", value);
}

void AppendSignalsJson(fmt::memory_buffer& out, const std::vector<std::uint8_t>& bytes, const daq::DaqFields& daq) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.push_back('[');
    bool first = true;
    for (const daq::Signal& signal : daq) {
        Append(out, first ? "{\"name\":" : ",{\"name\":");
        first = false;
        AppendOptionalString(out, signal.name);
        Append(out, ",\"address\":");
        AppendInteger(out, signal.address);
        Append(out, ",\"extension\":");
        AppendInteger(out, signal.extension);
        Append(out, ",\"size\":");
        AppendInteger(out, signal.size);
        Append(out, ",\"bit\":");
        if (signal.bit) {
            AppendInteger(out, *signal.bit);
        } else {
            Append(out, "null");
        }
        Append(out, ",\"raw\":\"");
        const std::size_t at = out.size();
        out.resize(at + 2 * std::size_t{signal.rawLength});
        char* p = out.data() + at;
        for (std::size_t i = 0; i < signal.rawLength; ++i) {
            const std::uint8_t b = bytes[signal.rawOffset + i];
            *p++ = kDigits[b >> 4];
            *p++ = kDigits[b & 0x0F];
        }
        Append(out, "\",\"value\":");
        switch (signal.value.kind) {
            case daq::SignalValue::Kind::None: Append(out, "null"); break;
            case daq::SignalValue::Kind::Unsigned: AppendInteger(out, signal.value.unsignedValue); break;
            case daq::SignalValue::Kind::Signed: AppendInteger(out, signal.value.signedValue); break;
            case daq::SignalValue::Kind::Real: AppendJsonReal(out, signal.value.realValue); break;
        }
        Append(out, ",\"unit\":");
        AppendOptionalString(out, signal.unit);
        Append(out, ",\"text\":");
        AppendOptionalString(out, signal.text);
        out.push_back('}');
    }
    out.push_back(']');
}

}  // namespace tamsel::tools

#include "output/daq_json.h"

#include "output/decimal_digits.h"

#include <cmath>
#include <cstring>

namespace tamsel::tools {
namespace {

void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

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

namespace {

// Lays out JSON at a pointer into room made beforehand: the signals are the
// bulk of a DAQ row, and appending piece by piece would check the room, and
// call out, for each of a few dozen pieces per signal.
class JsonAt {
public:
    explicit JsonAt(char* p) : p_(p) {}
    template <std::size_t N>
    void Literal(const char (&text)[N]) {
        std::memcpy(p_, text, N - 1);
        p_ += N - 1;
    }
    void Number(std::uint64_t value) { p_ = WriteDecimal(p_, value); }
    void Number(std::int64_t value) { p_ = WriteDecimal(p_, value); }
    void Hex(const std::uint8_t* bytes, std::size_t count) {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < count; ++i) {
            *p_++ = kDigits[bytes[i] >> 4];
            *p_++ = kDigits[bytes[i] & 0x0F];
        }
    }
    // What is rarer (strings from an A2L, numbers that are not whole) goes
    // through a buffer of its own first.
    void Text(const fmt::memory_buffer& text) {
        std::memcpy(p_, text.data(), text.size());
        p_ += text.size();
    }
    // `size` bytes of `text`, copied as `room` whole: the room has the slack.
    template <std::size_t Room>
    void FixedCopy(const char* text, std::size_t size) {
        std::memcpy(p_, text, Room);
        p_ += size;
    }
    void Fixed(const char* text, std::size_t /*room*/, std::size_t size) {
        FixedCopy<SignalOpenings::kLongest>(text, size);
    }
    void Skip(char* end) { p_ = end; }
    char* End() const { return p_; }

private:
    char* p_;
};

std::size_t Longest(const std::optional<std::string_view>& text) { return text ? 6 * text->size() + 2 : 4; }

void OptionalString(JsonAt& at, fmt::memory_buffer& spare, const std::optional<std::string_view>& text) {
    if (!text) return at.Literal("null");
    spare.clear();
    AppendJsonString(spare, *text);
    at.Text(spare);
}

// The opening up to the bytes: `{"name":...,"address":...,"extension":...,
// "size":...,"bit":...,"raw":"`.
char* WriteOpening(char* p, const daq::Signal& signal, fmt::memory_buffer& spare) {
    JsonAt at(p);
    at.Literal("{\"name\":");
    OptionalString(at, spare, signal.name);
    at.Literal(",\"address\":");
    at.Number(std::uint64_t{signal.address});
    at.Literal(",\"extension\":");
    at.Number(std::uint64_t{signal.extension});
    at.Literal(",\"size\":");
    at.Number(std::uint64_t{signal.size});
    if (signal.bit) {
        at.Literal(",\"bit\":");
        at.Number(std::uint64_t{*signal.bit});
        at.Literal(",\"raw\":\"");
    } else {
        at.Literal(",\"bit\":null,\"raw\":\"");
    }
    return at.End();
}

}  // namespace

const std::string_view* SignalOpenings::Find(const daq::Signal& signal) {
    if (signal.name && signal.name->size() > 40) return nullptr;
    const std::uint32_t hash = (signal.address * 2654435761u) ^ (signal.size * 40503u) ^ signal.extension;
    Slot& slot = slots_[(hash >> 16 ^ hash) & 0xFF];
    if (!slot.used || slot.address != signal.address || slot.size != signal.size ||
        slot.extension != signal.extension || slot.bit != signal.bit || slot.name != signal.name) {
        fmt::memory_buffer spare;
        slot.used = true;
        slot.address = signal.address;
        slot.size = signal.size;
        slot.extension = signal.extension;
        slot.bit = signal.bit;
        slot.name = signal.name;
        const char* end = WriteOpening(slot.text, signal, spare);
        slot.opening = std::string_view(slot.text, static_cast<std::size_t>(end - slot.text));
    }
    return &slot.opening;
}

void AppendSignalsJson(fmt::memory_buffer& out, const std::vector<std::uint8_t>& bytes, const daq::DaqFields& daq,
                       SignalOpenings* openings) {
    // The most each signal can take: its fixed parts and numbers, its bytes
    // in hex, its strings escaped (6 bytes a character at most).
    std::size_t room = 2;
    for (const daq::Signal& signal : daq) {
        room += 160 + SignalOpenings::kLongest + 2 * std::size_t{signal.rawLength} + Longest(signal.name) +
                Longest(signal.unit) + Longest(signal.text);
    }
    const std::size_t start = out.size();
    out.resize(start + room);
    JsonAt at(out.data() + start);
    fmt::memory_buffer spare;
    at.Literal("[");
    bool first = true;
    for (const daq::Signal& signal : daq) {
        if (!first) at.Literal(",");
        first = false;
        const std::string_view* opening = openings != nullptr ? openings->Find(signal) : nullptr;
        if (opening != nullptr) {
            // Copied whole, without a call: the room has the slack.
            at.Fixed(opening->data(), SignalOpenings::kLongest, opening->size());
        } else {
            at.Skip(WriteOpening(at.End(), signal, spare));
        }
        at.Hex(bytes.data() + signal.rawOffset, signal.rawLength);
        at.Literal("\",\"value\":");
        switch (signal.value.kind) {
            case daq::SignalValue::Kind::None: at.Literal("null"); break;
            case daq::SignalValue::Kind::Unsigned: at.Number(signal.value.unsignedValue); break;
            case daq::SignalValue::Kind::Signed: at.Number(signal.value.signedValue); break;
            case daq::SignalValue::Kind::Real:
                spare.clear();
                AppendJsonReal(spare, signal.value.realValue);
                at.Text(spare);
                break;
        }
        if (!signal.unit && !signal.text) {
            at.Literal(",\"unit\":null,\"text\":null}");
            continue;
        }
        at.Literal(",\"unit\":");
        OptionalString(at, spare, signal.unit);
        at.Literal(",\"text\":");
        OptionalString(at, spare, signal.text);
        at.Literal("}");
    }
    at.Literal("]");
    out.resize(static_cast<std::size_t>(at.End() - out.data()));
}

}  // namespace tamsel::tools

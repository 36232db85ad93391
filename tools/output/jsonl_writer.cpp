// One JSON object per line, laid out field by field in a fixed order, in
// place in the sink's buffer. Strings are escaped as JSON asks (quote,
// backslash and control characters); they are valid UTF-8 already.
#include "output/daq_json.h"
#include "output/record_fields.h"
#include "output/record_writer.h"

#include <cstring>

#include "output/decimal_digits.h"

namespace tamsel::tools {
namespace {

constexpr std::size_t kLongestOpening = 24;  // room for ,"daq_timestamp": and more

// `{"seq":` or `,"time_ms":`, made once, each in room of the same size so
// that it is copied whole without a call.
struct FieldOpenings {
    FieldOpenings() {
        for (std::size_t i = 0; i < kRecordFieldNames.size(); ++i) {
            const std::string text = std::string(i == 0 ? "{" : ",") + "\"" + kRecordFieldNames[i] + "\":";
            std::memcpy(openings[i].text, text.data(), text.size());
            openings[i].size = static_cast<std::uint8_t>(text.size());
        }
    }
    struct Opening {
        char text[kLongestOpening] = {};
        std::uint8_t size = 0;
    };
    std::string_view operator[](std::size_t i) const { return {openings[i].text, openings[i].size}; }
    std::array<Opening, kRecordFieldNames.size()> openings;
};
const FieldOpenings kFieldOpenings;

constexpr bool OpeningsFit() {
    for (const char* name : kRecordFieldNames) {
        if (std::char_traits<char>::length(name) + 4 > kLongestOpening) return false;
    }
    return true;
}
static_assert(OpeningsFit(), "a field's opening longer than the room made for it");

class JsonFields {
public:
    JsonFields(fmt::memory_buffer& out, fmt::memory_buffer& /*scratch*/, SignalOpenings& openings)
        : out_(out), openings_(openings) {}

    // The common fields are laid out at a pointer into room made for the
    // longest they can be: appending piece by piece would check the room,
    // and call out, for each piece of each field.
    void Null() {
        char* p = Room(kLongestOpening + 4);
        p = Opening(p);
        std::memcpy(p, "null", 4);
        Done(p + 4);
    }
    void Number(std::int64_t value) {
        char* p = Room(kLongestOpening + 21);
        Done(WriteDecimal(Opening(p), value));
    }
    void Text(std::string_view value) {
        std::size_t plain = 0;
        while (plain < value.size() && !NeedsEscape(value[plain])) ++plain;
        char* p = Room(kLongestOpening + 2 + plain);
        p = Opening(p);
        *p++ = '"';
        std::memcpy(p, value.data(), plain);
        Done(p + plain);
        for (std::size_t i = plain; i < value.size(); ++i) Escaped(value[i]);
        out_.push_back('"');
    }
    void Hex(const std::vector<std::uint8_t>& bytes) {
        Name();
        out_.push_back('"');
        AppendHexDigits(out_, bytes);
        out_.push_back('"');
    }
    void Real(double value) {
        Name();
        AppendJsonReal(out_, value);
    }
    void Signals(const std::vector<std::uint8_t>& bytes, const daq::DaqFields& daq) {
        Name();
        AppendSignalsJson(out_, bytes, daq, &openings_);
    }
    // Closes the object that the first field opened.
    static constexpr std::string_view kRowEnd = "}\n";

private:

    char* Room(std::size_t most) {
        start_ = out_.size();
        out_.resize(start_ + most);
        return out_.data() + start_;
    }
    char* Opening(char* p) {
        const auto& opening = kFieldOpenings.openings[field_++];
        std::memcpy(p, opening.text, kLongestOpening);
        return p + opening.size;
    }
    void Done(char* end) { out_.resize(static_cast<std::size_t>(end - out_.data())); }
    static bool NeedsEscape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }
    void Append(std::string_view text) { out_.append(text.data(), text.data() + text.size()); }
    // `{"seq":` or `,"time_ms":`, made once.
    void Name() { Append(kFieldOpenings[field_++]); }
    void Escaped(char c) {
        switch (c) {
            case '"': return Append("\\\"");
            case '\\': return Append("\\\\");
            case '\b': return Append("\\b");
            case '\f': return Append("\\f");
            case '\n': return Append("\\n");
            case '\r': return Append("\\r");
            case '\t': return Append("\\t");
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    fmt::format_to(fmt::appender(out_), "\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out_.push_back(c);
                }
        }
    }

    fmt::memory_buffer& out_;
    SignalOpenings& openings_;
    std::size_t field_ = 0;
    std::size_t start_ = 0;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonlWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<RowWriter<JsonFields>>(sink, session);
}

}  // namespace tamsel::tools

// One JSON object per line, laid out field by field in a fixed order, in
// place in the sink's buffer. Strings are escaped as JSON asks (quote,
// backslash and control characters); they are valid UTF-8 already.
#include "output/daq_json.h"
#include "output/record_fields.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

struct FieldOpenings {
    FieldOpenings() {
        for (std::size_t i = 0; i < kRecordFieldNames.size(); ++i) {
            texts[i] = std::string(i == 0 ? "{" : ",") + "\"" + kRecordFieldNames[i] + "\":";
        }
    }
    std::string_view operator[](std::size_t i) const { return texts[i]; }
    std::array<std::string, kRecordFieldNames.size()> texts;
};
const FieldOpenings kFieldOpenings;

class JsonFields {
public:
    JsonFields(fmt::memory_buffer& out, fmt::memory_buffer& /*scratch*/) : out_(out) {}

    void Null() { Name(); Append("null"); }
    void Number(std::int64_t value) {
        Name();
        const fmt::format_int text(value);
        out_.append(text.data(), text.data() + text.size());
    }
    void Text(std::string_view value) {
        Name();
        out_.push_back('"');
        std::size_t plain = 0;
        while (plain < value.size() && !NeedsEscape(value[plain])) ++plain;
        out_.append(value.data(), value.data() + plain);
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
        AppendSignalsJson(out_, bytes, daq);
    }
    // Closes the object that the first field opened.
    static constexpr std::string_view kRowEnd = "}\n";

private:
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
    std::size_t field_ = 0;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonlWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<RowWriter<JsonFields>>(sink, session);
}

}  // namespace tamsel::tools

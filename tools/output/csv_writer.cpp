// RFC 4180: a header row, CRLF line ends, a field quoted when it holds a
// comma, a quote or a line break, quotes inside doubled. Each row is laid out
// in place in the sink's buffer.
#include "output/record_fields.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

class CsvFields {
public:
    explicit CsvFields(fmt::memory_buffer& out) : out_(out) {}

    void Null() { Separator(); }
    void Number(std::int64_t value) {
        Separator();
        const fmt::format_int text(value);
        out_.append(text.data(), text.data() + text.size());
    }
    void Text(std::string_view value) {
        Separator();
        if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
            out_.append(value.data(), value.data() + value.size());
            return;
        }
        out_.push_back('"');
        for (const char c : value) {
            if (c == '"') out_.push_back('"');
            out_.push_back(c);
        }
        out_.push_back('"');
    }
    void Hex(const std::vector<std::uint8_t>& bytes) {
        static const char digits[] = "0123456789abcdef";
        Separator();
        const std::size_t start = out_.size();
        out_.resize(start + 2 * bytes.size());
        char* p = out_.data() + start;
        for (const std::uint8_t b : bytes) {
            *p++ = digits[b >> 4];
            *p++ = digits[b & 0x0F];
        }
    }

private:
    void Separator() {
        if (field_++ > 0) out_.push_back(',');
    }

    fmt::memory_buffer& out_;
    std::size_t field_ = 0;
};

class CsvWriter final : public RecordWriter {
public:
    CsvWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), clock_(session.clock) {}

    void Begin() override {
        CsvFields row(sink_.Buffer());
        for (const char* name : kRecordFieldNames) row.Text(name);
        AppendText(sink_.Buffer(), "\r\n");
        sink_.EndUnit(false);
    }
    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        CsvFields row(sink_.Buffer());
        VisitRecordFields(record, &decoded, clock_, scratch_, row);
        End();
    }
    void Overflow(const CapturedRecord& marker) override {
        CsvFields row(sink_.Buffer());
        VisitRecordFields(marker, nullptr, clock_, scratch_, row);
        End();
    }
    void Timeout(const UnansweredCommand& command) override {
        CsvFields row(sink_.Buffer());
        VisitTimeoutFields(command, clock_, scratch_, row);
        End();
    }

private:
    void End() {
        AppendText(sink_.Buffer(), "\r\n");
        sink_.EndUnit();
    }

    OutputSink& sink_;
    Clock clock_;
    std::string scratch_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeCsvWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<CsvWriter>(sink, session);
}

}  // namespace tamsel::tools

// RFC 4180: a header row, CRLF line ends, a field quoted when it holds a
// comma, a quote or a line break, quotes inside doubled. Each row is laid out
// in place in the sink's buffer.
#include "output/daq_json.h"
#include "output/record_fields.h"
#include "output/record_writer.h"

#include <cmath>

namespace tamsel::tools {
namespace {

class CsvFields {
public:
    // `json`: room for the signals' JSON, kept from row to row.
    CsvFields(fmt::memory_buffer& out, fmt::memory_buffer& json) : out_(out), json_(json) {}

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
        Separator();
        AppendHexDigits(out_, bytes);
    }
    void Real(double value) {
        Separator();
        if (std::isfinite(value)) fmt::format_to(fmt::appender(out_), "{}", value);
    }
    // The same JSON as in jsonl, as one quoted field.
    void Signals(const std::vector<std::uint8_t>& bytes, const daq::DaqFields& daq) {
        json_.clear();
        AppendSignalsJson(json_, bytes, daq);
        Text(std::string_view(json_.data(), json_.size()));
    }
    static constexpr std::string_view kRowEnd = "\r\n";

private:
    void Separator() {
        if (field_++ > 0) out_.push_back(',');
    }

    fmt::memory_buffer& out_;
    std::size_t field_ = 0;
    fmt::memory_buffer& json_;
};

class CsvWriter final : public RowWriter<CsvFields> {
public:
    using RowWriter::RowWriter;

    void Begin() override {
        CsvFields row(sink_.Buffer(), Scratch());
        for (const char* name : kRecordFieldNames) row.Text(name);
        EndRow(false);
    }
};

}  // namespace

std::unique_ptr<RecordWriter> MakeCsvWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<CsvWriter>(sink, session);
}

}  // namespace tamsel::tools

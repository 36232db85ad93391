// RFC 4180: a header row, CRLF line ends, a field quoted when it holds a
// comma, a quote or a line break, quotes inside doubled.
#include "output/record_fields.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

std::string CsvField(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

class CsvWriter final : public RecordWriter {
public:
    CsvWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), clock_(session.clock) {}

    void Begin() override {
        std::string row;
        for (const char* name : kRecordFieldNames) {
            if (!row.empty()) row += ',';
            row += name;
        }
        sink_.Write(row + "\r\n");
    }
    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        WriteRow(record, &decoded);
    }
    void Overflow(const CapturedRecord& marker) override { WriteRow(marker, nullptr); }

private:
    void WriteRow(const CapturedRecord& record, const DecodedRecord* decoded) {
        std::string row;
        bool first = true;
        for (const FieldValue& field : RecordFields(record, decoded, clock_)) {
            if (!first) row += ',';
            first = false;
            if (field.text) row += CsvField(*field.text);
        }
        row += "\r\n";
        sink_.Write(row);
    }

    OutputSink& sink_;
    Clock clock_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeCsvWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<CsvWriter>(sink, session);
}

}  // namespace tamsel::tools

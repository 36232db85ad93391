// One JSON object per line, escaped by nlohmann-json.
#include <nlohmann/json.hpp>

#include "output/record_fields.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

class JsonlWriter final : public RecordWriter {
public:
    JsonlWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), clock_(session.clock) {}

    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        WriteFields(record, &decoded);
    }
    void Overflow(const CapturedRecord& marker) override { WriteFields(marker, nullptr); }

private:
    // The object is laid out here, field by field in a fixed order; every
    // string value is escaped by nlohmann-json.
    void WriteFields(const CapturedRecord& record, const DecodedRecord* decoded) {
        const auto fields = RecordFields(record, decoded, clock_);
        line_.clear();
        line_ += '{';
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldValue& field = fields[i];
            if (i > 0) line_ += ',';
            line_ += '"';
            line_ += kRecordFieldNames[i];
            line_ += "\":";
            if (!field.text) {
                line_ += "null";
            } else if (field.isNumber) {
                line_ += *field.text;
            } else {
                line_ += nlohmann::json(*field.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
        }
        line_ += "}\n";
        sink_.Write(line_);
    }

    OutputSink& sink_;
    Clock clock_;
    std::string line_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonlWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<JsonlWriter>(sink, session);
}

}  // namespace tamsel::tools

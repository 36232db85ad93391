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
    void WriteFields(const CapturedRecord& record, const DecodedRecord* decoded) {
        nlohmann::ordered_json object;
        const auto fields = RecordFields(record, decoded, clock_);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldValue& field = fields[i];
            if (!field.text) {
                object[kRecordFieldNames[i]] = nullptr;
            } else if (field.isNumber) {
                object[kRecordFieldNames[i]] = field.number;
            } else {
                object[kRecordFieldNames[i]] = *field.text;
            }
        }
        sink_.Write(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        sink_.Write("\n");
    }

    OutputSink& sink_;
    Clock clock_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeJsonlWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<JsonlWriter>(sink, session);
}

}  // namespace tamsel::tools

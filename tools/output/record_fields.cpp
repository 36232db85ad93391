#include "output/record_fields.h"

#include "decoder/text_forms.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

FieldValue Number(std::int64_t value) {
    FieldValue field;
    field.isNumber = true;
    field.number = value;
    field.text = std::to_string(value);
    return field;
}
FieldValue Text(std::string value) {
    FieldValue field;
    field.text = std::move(value);
    return field;
}
FieldValue OptionalNumber(const std::optional<int>& value) {
    return value ? Number(*value) : FieldValue{};
}

}  // namespace

std::array<FieldValue, kRecordFieldNames.size()> RecordFields(const CapturedRecord& record,
                                                              const DecodedRecord* decoded,
                                                              Clock clock) {
    std::array<FieldValue, kRecordFieldNames.size()> f{};
    f[0] = Number(static_cast<std::int64_t>(record.sequence));
    f[1] = Number(RecordTimeMs(record.timestamp, clock));
    f[2] = Text(clock == Clock::RawTick ? "raw_tick" : "switch_on");
    if (decoded == nullptr) {
        f[5] = Text("OVERFLOW");
        f[12] = Number(0);
        f[13] = Number(0);
        f[14] = Text("");
        return f;
    }
    f[3] = Number(record.type);
    f[4] = Text(SourceField(decoded->source));
    f[5] = Text(decoded->kind);
    if (!decoded->name.empty()) f[6] = Text(decoded->name);
    if (!decoded->answers.empty()) f[7] = Text(decoded->answers);
    f[8] = OptionalNumber(decoded->pid);
    f[9] = OptionalNumber(decoded->counter);
    f[10] = OptionalNumber(decoded->code);
    if (decoded->text) f[11] = Text(ValidUtf8(*decoded->text));
    f[12] = Number(record.length);
    f[13] = Number(static_cast<std::int64_t>(record.bytes.size()));
    f[14] = Text(HexCompact(record.bytes));
    return f;
}

}  // namespace tamsel::tools

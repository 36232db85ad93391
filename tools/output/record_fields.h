// The fields of one record as jsonl and csv carry them, with stable names.
// A field that does not apply to a record is null in jsonl and empty in csv.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "decoder/captured_record.h"
#include "decoder/decoder.h"

namespace tamsel::tools {

inline constexpr std::array<const char*, 15> kRecordFieldNames = {
    "seq",     "time_ms", "clock", "type", "source", "kind",   "name", "answers",
    "pid",     "counter", "code",  "text", "length", "stored", "hex"};

struct FieldValue {
    bool isNumber = false;
    std::optional<std::string> text;  // nullopt: null; numbers as decimal text
    std::int64_t number = 0;
};

std::array<FieldValue, kRecordFieldNames.size()> RecordFields(const CapturedRecord& record,
                                                              const DecodedRecord* decoded,
                                                              Clock clock);

}  // namespace tamsel::tools

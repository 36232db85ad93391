// The fields of one row as jsonl and csv carry them, with stable names. A
// field that does not apply to a row is null in jsonl and empty in csv.
//
// A writer lays a row out by visiting its fields in order; `out` receives
// one call per field: Null(), Number(value), Text(value) for a value that
// may need escaping, or Hex(bytes). Nothing here allocates once `scratch`
// has grown to the longest comment.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoder/captured_record.h"
#include "decoder/decoder.h"
#include "decoder/text_forms.h"
#include "decoder/unanswered.h"
#include "output/record_writer.h"

namespace tamsel::tools {

inline constexpr std::array<const char*, 16> kRecordFieldNames = {
    "seq",     "time_ms", "clock", "type", "source", "kind",   "name",   "answers",
    "latency_ms", "pid",  "counter", "code", "text", "length", "stored", "hex"};

inline void AppendText(fmt::memory_buffer& out, std::string_view text) {
    out.append(text.data(), text.data() + text.size());
}

const char* ClockField(Clock clock);  // "switch_on", "raw_tick", "monitor_start"

// What a TIMEOUT row says in its text field: "no answer within 2000 ms".
void AppendTimeoutReason(std::string& out, const UnansweredCommand& command);

// A record (decoded), or an overflow marker (decoded null).
template <typename Out>
void VisitRecordFields(const CapturedRecord& record, const DecodedRecord* decoded, Clock clock,
                       std::string& scratch, Out& out) {
    out.Number(static_cast<std::int64_t>(record.sequence));
    out.Number(RecordTimeMs(record.timestamp, clock));
    out.Text(ClockField(clock));
    if (decoded == nullptr) {
        out.Null();  // type
        out.Null();  // source
        out.Text("OVERFLOW");
        for (int i = 0; i < 7; ++i) out.Null();  // name .. text
        out.Number(0);
        out.Number(0);
        out.Text("");
        return;
    }
    const auto optionalNumber = [&](const auto& value) {
        if (value) {
            out.Number(static_cast<std::int64_t>(*value));
        } else {
            out.Null();
        }
    };
    const auto optionalText = [&](const std::string& value) {
        if (value.empty()) {
            out.Null();
        } else {
            out.Text(value);
        }
    };
    out.Number(record.type);
    out.Text(SourceField(decoded->source));
    out.Text(decoded->kind);
    optionalText(decoded->name);
    optionalText(decoded->answers);
    optionalNumber(decoded->latencyMs);
    optionalNumber(decoded->pid);
    optionalNumber(decoded->counter);
    optionalNumber(decoded->code);
    if (decoded->text) {
        scratch.clear();
        AppendValidUtf8(scratch, *decoded->text);
        out.Text(scratch);
    } else {
        out.Null();
    }
    out.Number(record.length);
    out.Number(static_cast<std::int64_t>(record.bytes.size()));
    out.Hex(record.bytes);
}

template <typename Out>
void VisitTimeoutFields(const UnansweredCommand& command, Clock clock, std::string& scratch, Out& out) {
    out.Null();  // seq: not an entry taken from the ring
    out.Number(RecordTimeMs(command.timestamp, clock));
    out.Text(ClockField(clock));
    out.Number(static_cast<std::int64_t>(command.source));
    out.Text(SourceField(command.source));
    out.Text("TIMEOUT");
    out.Text(command.name);
    out.Null();  // answers
    out.Number(command.WaitedMs());
    out.Null();  // pid
    if (command.counter) {
        out.Number(*command.counter);
    } else {
        out.Null();
    }
    out.Null();  // code
    scratch.clear();
    AppendTimeoutReason(scratch, command);
    out.Text(scratch);
    out.Null();  // length
    out.Null();  // stored
    out.Null();  // hex
}

}  // namespace tamsel::tools

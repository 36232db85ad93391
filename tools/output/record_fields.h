// The fields of one row as jsonl and csv carry them, with stable names. A
// field that does not apply to a row is null in jsonl and empty in csv.
//
// A writer lays a row out by visiting its fields in order; `out` receives
// one call per field: Null(), Number(value), Real(value) for a number that
// need not be whole, Text(value) for a value that may need escaping,
// Hex(bytes), or Signals(bytes, daq) for a DAQ packet's signals as a JSON
// list. Nothing here allocates once `scratch` has grown to the longest
// comment.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/captured_record.h"
#include "decoder/decoder.h"
#include "decoder/text_forms.h"
#include "decoder/unanswered.h"
#include "output/record_writer.h"

namespace tamsel::tools {

inline constexpr std::array<const char*, 23> kRecordFieldNames = {
    "seq",     "time_ms", "clock",    "type",    "source",        "kind",       "name",    "answers",
    "latency_ms", "pid",  "counter",  "code",    "text",          "length",     "stored",  "hex",
    "daq_list", "odt",    "daq_timestamp", "daq_time_s", "signals", "daq_fault", "symbol"};
// The fields after `hex`: what the DAQ decoder adds.
inline constexpr std::size_t kDaqFieldCount = 7;

inline void AppendText(fmt::memory_buffer& out, std::string_view text) {
    out.append(text.data(), text.data() + text.size());
}

// Two lower-case hex digits per byte, no separator: "ff00a1".
inline void AppendHexDigits(fmt::memory_buffer& out, const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::size_t start = out.size();
    out.resize(start + 2 * bytes.size());
    char* p = out.data() + start;
    for (const std::uint8_t b : bytes) {
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 0x0F];
    }
}

const char* ClockField(Clock clock);  // "switch_on", "raw_tick", "monitor_start"

// What a TIMEOUT row says in its text field: "no answer within 2000 ms".
void AppendTimeoutReason(std::string& out, const UnansweredCommand& command);

template <typename Out>
void VisitNoDaqFields(Out& out) {
    for (std::size_t i = 0; i < kDaqFieldCount; ++i) out.Null();
}

template <typename Out>
void VisitDaqFields(const CapturedRecord& record, const DecodedRecord& decoded, Out& out) {
    const daq::DaqFields& daq = decoded.daq;
    const auto optionalNumber = [&](const auto& value) {
        if (value) {
            out.Number(static_cast<std::int64_t>(*value));
        } else {
            out.Null();
        }
    };
    optionalNumber(daq.list);
    optionalNumber(daq.odt);
    optionalNumber(daq.timestamp);
    if (daq.timeSeconds) {
        out.Real(*daq.timeSeconds);
    } else {
        out.Null();
    }
    if (daq.hasSignals) {
        out.Signals(record.bytes, daq);
    } else {
        out.Null();
    }
    if (daq.fault.empty()) {
        out.Null();
    } else {
        out.Text(daq.fault);
    }
    if (decoded.symbol) {
        out.Text(*decoded.symbol);
    } else {
        out.Null();
    }
}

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
        VisitNoDaqFields(out);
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
    VisitDaqFields(record, *decoded, out);
}

// A note of the decoder, at the time of the record it comes before.
template <typename Out>
void VisitNoteFields(const CapturedRecord& record, std::string_view note, Clock clock, Out& out) {
    out.Null();  // seq: not an entry taken from the ring
    out.Number(RecordTimeMs(record.timestamp, clock));
    out.Text(ClockField(clock));
    out.Null();  // type
    out.Null();  // source
    out.Text("NOTE");
    for (int i = 0; i < 6; ++i) out.Null();  // name .. code
    out.Text(note);
    out.Null();  // length
    out.Null();  // stored
    out.Null();  // hex
    VisitNoDaqFields(out);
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
    VisitNoDaqFields(out);
}

// A writer whose records, markers and unanswered commands are each one row of
// fields: `Fields` lays a row out in the sink's buffer (see the top of this
// file), and `Fields::kRowEnd` ends it.
template <typename Fields>
class RowWriter : public RecordWriter {
public:
    RowWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), clock_(session.clock) {}

    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        Fields row(sink_.Buffer(), rowScratch_);
        VisitRecordFields(record, &decoded, clock_, scratch_, row);
        EndRow();
    }
    void Overflow(const CapturedRecord& marker) override {
        Fields row(sink_.Buffer(), rowScratch_);
        VisitRecordFields(marker, nullptr, clock_, scratch_, row);
        EndRow();
    }
    void Timeout(const UnansweredCommand& command) override {
        Fields row(sink_.Buffer(), rowScratch_);
        VisitTimeoutFields(command, clock_, scratch_, row);
        EndRow();
    }
    void Note(const CapturedRecord& record, const std::string& note) override {
        Fields row(sink_.Buffer(), rowScratch_);
        VisitNoteFields(record, note, clock_, row);
        EndRow(false);
    }

protected:
    fmt::memory_buffer& Scratch() { return rowScratch_; }
    void EndRow(bool counts = true) {
        AppendText(sink_.Buffer(), Fields::kRowEnd);
        sink_.EndUnit(counts);
    }

    OutputSink& sink_;

private:
    Clock clock_;
    std::string scratch_;
    fmt::memory_buffer rowScratch_;
};

}  // namespace tamsel::tools

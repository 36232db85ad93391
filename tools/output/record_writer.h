// One writer per output format. The monitor hands each one the records in the
// order it took them, decoded; the writer appends its form to the sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "decoder/captured_record.h"
#include "decoder/decoder.h"
#include "decoder/unanswered.h"
#include "output/output_sink.h"

namespace tamsel::tools {

enum class OutputFormat { Text, Jsonl, Csv, Pcapng, Signals };

struct SessionInfo {
    Clock clock = Clock::SinceSwitchOn;
    // Wall-clock time of the switch-on (or of the monitor's start, when capture
    // was already on), in ms since the Unix epoch; 0 with raw ticks.
    std::int64_t switchOnUnixMs = 0;
    bool fullPayload = false;  // text: every byte instead of the first few
    bool colour = false;       // text: ANSI colours
    std::uint32_t ccpMasterId = 0x7E0;  // pcapng: CAN identifiers of the CCP frames
    std::uint32_t ccpSlaveId = 0x7E1;
    const char* application = "tamsel-monitor";  // pcapng: the program that wrote it
    // signals: where the decoder's notes go, since the table has no place for
    // them (the monitor's standard error); none: they are dropped.
    std::function<void(const std::string&)> sideNote;
};

class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    // Whatever comes before the first record (a header row, file header blocks).
    virtual void Begin() {}
    virtual void Record(const CapturedRecord& record, const DecodedRecord& decoded) = 0;
    virtual void Overflow(const CapturedRecord& marker) = 0;
    // A command that got no answer (pcapng has no frame for it).
    virtual void Timeout(const UnansweredCommand& /*command*/) {}
    // A note of the decoder, written before `record`, the one that made it
    // necessary, at its time.
    virtual void Note(const CapturedRecord& record, const std::string& note) = 0;
};

std::unique_ptr<RecordWriter> MakeTextWriter(OutputSink& sink, const SessionInfo& session);
std::unique_ptr<RecordWriter> MakeJsonlWriter(OutputSink& sink, const SessionInfo& session);
std::unique_ptr<RecordWriter> MakeCsvWriter(OutputSink& sink, const SessionInfo& session);
std::unique_ptr<RecordWriter> MakePcapngWriter(OutputSink& sink, const SessionInfo& session);
std::unique_ptr<RecordWriter> MakeSignalsWriter(OutputSink& sink, const SessionInfo& session);
std::unique_ptr<RecordWriter> MakeWriter(OutputFormat format, OutputSink& sink,
                                         const SessionInfo& session);

// Shared by the writers.
const char* SourceLabel(Source source);   // "XCP M->S", "comment", ...
const char* SourceField(Source source);   // "xcp_m2s", "comment", ...
// Seconds with milliseconds, "12.345" or "-0.020".
std::string SecondsText(std::int64_t ms);

}  // namespace tamsel::tools

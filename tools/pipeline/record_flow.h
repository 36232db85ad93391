// The way every record takes after its source, the drain or a file read back:
// decoded, paired with its command (or found unanswered), counted for the
// summary and --stats, and written in the chosen format, after the notes of
// the decoder that it made necessary.
#pragma once

#include <cstdint>

#include "decoder/captured_record.h"
#include "decoder/decoder.h"
#include "decoder/unanswered.h"
#include "output/record_writer.h"
#include "pipeline/session_stats.h"
#include "pipeline/traffic_summary.h"

namespace tamsel::tools {

class RecordFlow {
public:
    // At the stop, records up to it are all taken; what is left is the
    // consumer's reading of the switch-on tick, which may be a tick early.
    static constexpr std::uint32_t kEndGraceMs = 2;

    // `daqSettings`: what DAQ packets decode by where the capture does not say.
    RecordFlow(RecordWriter& writer, std::uint32_t timeoutMs, const daq::DaqSettings& daqSettings,
               TrafficSummary& summary, SessionStats* stats);

    void Record(const CapturedRecord& record);
    void Overflow(const CapturedRecord& marker);
    // While no record comes: reports the commands whose time ran out before
    // `now`, a timestamp on the records' clock.
    void ExpireBefore(std::uint32_t now);
    // After the last record: `stop` is when the capture stopped, on the
    // records' clock. Reports the commands whose time ran out before it and
    // lets the writer close what it keeps open.
    void Finish(std::uint32_t stop);

private:
    void WriteUnanswered(std::size_t count);

    RecordWriter& writer_;
    TrafficSummary& summary_;
    SessionStats* stats_;
    Decoder decoder_;
    AnswerWatch watch_;
    DecodedRecord decoded_;
};

}  // namespace tamsel::tools

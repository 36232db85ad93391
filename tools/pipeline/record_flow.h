// The way every record takes after its source, the drain or a file read back:
// decoded, paired with its command (or found unanswered), counted for the
// summary and --stats, and written in the chosen format, after the notes of
// the decoder that it made necessary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decoder/captured_record.h"
#include "decoder/decoder.h"
#include "decoder/unanswered.h"
#include "output/record_writer.h"
#include "pipeline/session_stats.h"
#include "pipeline/traffic_summary.h"

namespace tamsel::tools {

// What the records are decoded by, beside what the capture itself says.
struct DecodingSettings {
    // What DAQ packets decode by where the capture does not say.
    daq::DaqSettings daq;
    // The user's A2L (--a2l), which names and scales; null: none, and an A2L
    // the slave uploads does, from then on.
    std::shared_ptr<const a2l::Model> a2l;
    // Where an A2L that the slave uploads is written (--save-a2l); empty: nowhere.
    std::string saveA2lPath;
};

class RecordFlow {
public:
    // At the stop, records up to it are all taken; what is left is the
    // consumer's reading of the switch-on tick, which may be a tick early.
    static constexpr std::uint32_t kEndGraceMs = 2;

    RecordFlow(RecordWriter& writer, std::uint32_t timeoutMs, const DecodingSettings& decoding,
               TrafficSummary& summary, SessionStats* stats);

    // Before the first record: what DAQ packets decode by where the capture
    // does not say, in place of what the flow was made with. A capture read
    // back names its settings in a note before its first record, which
    // overflow markers may come before.
    void DecodeDaqBy(const daq::DaqSettings& daq);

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
    // --save-a2l: the A2L that `record` completed, written, and a note of it.
    void SaveUploadedA2l(const CapturedRecord& record);

    RecordWriter& writer_;
    TrafficSummary& summary_;
    SessionStats* stats_;
    std::string saveA2lPath_;
    std::shared_ptr<const a2l::Model> a2l_;
    Decoder decoder_;
    AnswerWatch watch_;
    DecodedRecord decoded_;
};

}  // namespace tamsel::tools

// The output thread: takes the entries that the drain laid into the buffer,
// in order, decodes them, watches for unanswered commands, writes them in the
// chosen format and keeps the figures for the summary, --stats and the
// status line.
#pragma once

#include <cstdint>
#include <optional>

#include "decoder/decoder.h"
#include "decoder/unanswered.h"
#include "pipeline/capture_buffer.h"
#include "pipeline/drain.h"
#include "pipeline/session_stats.h"
#include "pipeline/status_line.h"
#include "pipeline/traffic_summary.h"
#include "output/record_writer.h"

namespace tamsel::tools {

struct OutputSettings {
    Clock clock = Clock::SinceSwitchOn;
    // Taken off every timestamp before it is shown: the tick at the monitor's
    // start when capture was already on (Clock::SinceStart), else 0.
    std::uint32_t timestampBase = 0;
    // The tick at which the records' clock read 0 (after timestampBase):
    // for telling, while nothing comes, that a command's time has run out.
    std::uint32_t clockZeroTick = 0;
    std::uint32_t timeoutMs = 2000;
    // The longest nap while the buffer is empty: how long a record just
    // drained may wait before it is written.
    long longestNapNs = 50000000;
    // Writes out every few hundred entries as well, not only when the buffer
    // runs empty or the sink holds a megabyte: for a reader that shows the
    // records live and may end this process at any moment.
    bool flushOften = false;
    // What DAQ packets decode by where the capture does not say.
    daq::DaqSettings daq;
};

enum class OutputEnd { Done, OutputFailed, OutputClosed };

class OutputLoop {
public:
    OutputLoop(CaptureBuffer& buffer, Drain& drain, RecordWriter& writer, OutputSink& sink,
               const OutputSettings& settings, TrafficSummary& summary, SessionStats* stats,
               StatusLine* status);

    // Runs until the drain has finished and every entry is written, or the
    // output fails (then it tells the drain to stop).
    OutputEnd Run();

private:
    void WriteEntry(const Entry& entry);
    void WriteUnanswered(std::size_t count);
    void ShowStatus();

    CaptureBuffer& buffer_;
    Drain& drain_;
    RecordWriter& writer_;
    OutputSink& sink_;
    OutputSettings settings_;
    TrafficSummary& summary_;
    SessionStats* stats_;
    StatusLine* status_;
    Decoder decoder_;
    AnswerWatch watch_;
    CapturedRecord record_;
    DecodedRecord decoded_;
    std::uint64_t sequence_ = 0;
};

}  // namespace tamsel::tools

// A capture read back from a file (--read), as the second source of the
// records' way: each entry the file holds goes through the same decoding,
// pairing, statistics and writer as an entry the drain takes.
#pragma once

#include <cstdint>
#include <optional>

#include "capture_file/capture_file_reader.h"
#include "output/output_sink.h"
#include "output/record_writer.h"
#include "pipeline/output_loop.h"
#include "pipeline/session_stats.h"
#include "pipeline/traffic_summary.h"

namespace tamsel::tools {

struct ReplaySettings {
    std::uint32_t timeoutMs = 2000;
    std::optional<std::uint64_t> count;  // entries to take, from the first
    // What DAQ packets decode by where the capture does not say, each where
    // given, else as the capture's note names what it was decoded by.
    daq::DaqSettings daq;
};

struct ReplayResult {
    OutputEnd output = OutputEnd::Done;
    // The span of the capture: from the switch-on (or, with raw ticks, the
    // first entry) to its stop, as far as the file tells.
    double seconds = 0;
};

ReplayResult ReplayCapture(CaptureFileReader& reader, RecordWriter& writer, OutputSink& sink,
                           const ReplaySettings& settings, TrafficSummary& summary, SessionStats* stats);

}  // namespace tamsel::tools

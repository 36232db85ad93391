// Takes records from the capture area until told to stop, and hands each to
// the decoder and the writer.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>

#include "decoder/decoder.h"
#include "monitor/traffic_summary.h"
#include "output/record_writer.h"

namespace tamsel::tools {

struct DrainLimits {
    std::optional<std::uint64_t> count;   // entries (records and markers) to take
    std::optional<double> durationSeconds;
};

enum class DrainEnd { Stopped, CountReached, DurationOver, OutputFailed, OutputClosed };

// Polls the ring, sleeping about a millisecond whenever it is empty, and
// flushes the sink then. After a stop request (the flag turns nonzero) or the
// end of the duration it still takes what was waiting at that moment, then
// returns.
DrainEnd Drain(const DrainLimits& limits, const volatile std::sig_atomic_t& stopRequested,
               Decoder& decoder, RecordWriter& writer, OutputSink& sink, TrafficSummary& summary);

}  // namespace tamsel::tools

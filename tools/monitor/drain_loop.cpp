#include "monitor/drain_loop.h"

#include <tamsel.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tamsel::tools {

DrainEnd Drain(const DrainLimits& limits, const volatile std::sig_atomic_t& stopRequested,
               Decoder& decoder, RecordWriter& writer, OutputSink& sink, TrafficSummary& summary) {
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point start = SteadyClock::now();
    const std::optional<SteadyClock::time_point> deadline =
        limits.durationSeconds
            ? std::optional<SteadyClock::time_point>(
                  start + std::chrono::duration_cast<SteadyClock::duration>(
                              std::chrono::duration<double>(*limits.durationSeconds)))
            : std::nullopt;

    std::vector<std::uint8_t> payload(65535);
    std::uint64_t taken = 0;
    // Once stopping, how many more entries to take: those that were waiting.
    std::optional<std::int64_t> leftToTake;
    DrainEnd end = DrainEnd::Stopped;

    CapturedRecord record;
    while (true) {
        if (limits.count && taken >= *limits.count) {
            end = DrainEnd::CountReached;
            break;
        }
        if (!leftToTake) {
            if (stopRequested != 0) {
                end = DrainEnd::Stopped;
                leftToTake = -1;  // known after the next take
            } else if (deadline && SteadyClock::now() >= *deadline) {
                end = DrainEnd::DurationOver;
                leftToTake = -1;
            }
        } else if (*leftToTake == 0) {
            break;
        }

        std::uint16_t length = 0;
        std::uint8_t type = 0;
        std::uint32_t timestamp = 0;
        const std::int32_t result = GetXcpCommand(static_cast<std::uint16_t>(payload.size()),
                                                  payload.data(), &length, &type, &timestamp);
        if (result == TAMSEL_NOTHING_TAKEN) {
            if (!sink.Flush()) return sink.ReaderGone() ? DrainEnd::OutputClosed : DrainEnd::OutputFailed;
            if (leftToTake) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ++taken;
        record.sequence = taken;
        record.timestamp = timestamp;
        if (leftToTake) {
            // A marker does not say how many wait behind it; the next record does.
            if (*leftToTake > 0) {
                --*leftToTake;
            } else if (result > 0) {
                leftToTake = result - 1;
            }
        }
        if (result == TAMSEL_OVERFLOW_MARKER) {
            record.overflowMarker = true;
            record.length = 0;
            record.bytes.clear();
            summary.CountOverflow();
            writer.Overflow(record);
        } else {
            record.overflowMarker = false;
            record.type = type;
            record.length = length;
            const std::size_t stored = std::min<std::size_t>(length, payload.size() - TAMSEL_RECORD_OVERHEAD);
            record.bytes.assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(stored));
            summary.CountRecord(record);
            writer.Record(record, decoder.Decode(record));
        }
        if (sink.Failed()) return sink.ReaderGone() ? DrainEnd::OutputClosed : DrainEnd::OutputFailed;
    }
    if (!sink.Flush()) return sink.ReaderGone() ? DrainEnd::OutputClosed : DrainEnd::OutputFailed;
    return end;
}

}  // namespace tamsel::tools

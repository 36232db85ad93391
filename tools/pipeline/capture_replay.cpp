#include "pipeline/capture_replay.h"

#include "decoder/decoder.h"
#include "pipeline/record_flow.h"

namespace tamsel::tools {

ReplayResult ReplayCapture(CaptureFileReader& reader, RecordWriter& writer, OutputSink& sink,
                           const ReplaySettings& settings, TrafficSummary& summary, SessionStats* stats) {
    ReplayResult result;
    const auto failed = [&] {
        result.output = sink.ReaderGone() ? OutputEnd::OutputClosed : OutputEnd::OutputFailed;
        return result;
    };
    RecordFlow flow(writer, settings.timeoutMs, DecodingSettings{settings.daq, settings.a2l, settings.saveA2lPath},
                    summary, stats);
    CapturedRecord entry;
    std::uint64_t taken = 0;
    bool recordSeen = false;
    std::optional<std::uint32_t> first, last;
    while ((!settings.count || taken < *settings.count) && reader.Next(&entry)) {
        ++taken;
        if (!first) first = entry.timestamp;
        last = entry.timestamp;
        if (entry.overflowMarker) {
            flow.Overflow(entry);
        } else {
            if (!recordSeen) {
                // The note of the settings given comes before the first
                // record, after any overflow markers the capture begins with:
                // the reader has read it by now.
                recordSeen = true;
                flow.DecodeDaqBy(daq::WithSettingsOfTheCapture(settings.daq, reader.DaqSettingsGiven()));
            }
            flow.Record(entry);
        }
        if (sink.Failed()) return failed();
    }
    const bool wholeFile = !settings.count || taken < *settings.count;
    // The stop, as late as the file shows: its own record of it, or a command
    // it reports unanswered at the end, else the last entry.
    std::uint32_t stop = last.value_or(0);
    const auto later = [&](std::uint32_t time) {
        if (MillisecondsBetween(stop, time) > 0) stop = time;
    };
    if (wholeFile && reader.Stop()) {
        stop = *reader.Stop();
        if (last) later(*last);
    }
    if (wholeFile && reader.LastTimeout()) later(*reader.LastTimeout() + 1 + RecordFlow::kEndGraceMs);
    flow.Finish(stop);
    if (!sink.Flush()) return failed();

    const Clock clock = reader.Start().clock;
    const std::int64_t from = clock == Clock::RawTick ? first.value_or(stop) : 0;
    const std::int64_t span = clock == Clock::RawTick ? MillisecondsBetween(static_cast<std::uint32_t>(from), stop)
                                                      : RecordTimeMs(stop, clock);
    result.seconds = span > 0 ? static_cast<double>(span) / 1000 : 0;
    return result;
}

}  // namespace tamsel::tools

// tamsel-monitor: switches capture on, drains the records as they come and
// writes them decoded, until Ctrl-C, --count or --duration. One thread only
// drains, into a buffer of its own; this one decodes and writes behind it.
#include <tamsel.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "pipeline/area_objects.h"
#include "pipeline/capture_session.h"
#include "monitor/monitor_options.h"
#include "pipeline/session_stats.h"
#include "pipeline/status_line.h"
#include "pipeline/traffic_summary.h"
#include "os/os.h"

namespace {

using namespace tamsel::tools;

const LibraryCalls kLibrary = {kAreaTag, &GetXcpCommand, &CaptureOptions, &ClearBuffer};

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

std::string WallClock(std::int64_t unixMs) {
    const auto seconds = static_cast<std::time_t>(unixMs / 1000);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03}", fmt::localtime(seconds), unixMs % 1000);
}

std::string OutputName(const MonitorOptions& options) {
    return options.outputPath.empty() ? "standard output" : options.outputPath;
}

CaptureChoice ChoiceOf(const MonitorOptions& o) {
    CaptureChoice choice;
    choice.commands = o.commands;
    choice.daq = o.daq;
    choice.stim = o.stim;
    choice.clear = o.clear;
    choice.noSwitch = o.noSwitch;
    choice.kindsAsked = o.kindsAsked;
    return choice;
}

// What the monitor says once the library has answered: how it stands to
// capture, and how its times read.
std::string StandMessage(const CaptureStand& stand, const MonitorOptions& o) {
    if (o.noSwitch) {
        return "tamsel-monitor: draining without switching capture (--no-switch); times are raw ticks, ms since "
               "system start\n";
    }
    const std::string kinds = KindsOf(o.commands, o.daq, o.stim);
    if (stand.switchedOn) {
        std::string cleared;
        if (stand.clearedOthers) {
            cleared = "tamsel-monitor: --clear: capture was on (another consumer, or one that ended without "
                      "switching it off); emptied the ring and switched capture on for this monitor\n";
        }
        return cleared + fmt::format("tamsel-monitor: capture on at {} ({}); stop with Ctrl-C\n",
                                     WallClock(stand.startUnixMs), kinds);
    }
    std::string options;
    if (stand.optionsSet) {
        options = fmt::format("set its options to {}, as asked", kinds);
    } else if (stand.foundOptions) {
        const AreaOptions& found = *stand.foundOptions;
        options = fmt::format("kept its options ({}); --commands, --daq, --stim or --all change them",
                              KindsOf(found.commands, found.daq, found.stim));
    } else {
        options = "kept its options";
    }
    return fmt::format(
        "tamsel-monitor: capture was already on, switched on by another consumer (or one that ended without "
        "switching it off).\n"
        "tamsel-monitor: consumers share one ring: each record goes to whichever takes it first. Not "
        "switching capture; {}; times count from this monitor's start at {}; stop with Ctrl-C\n",
        options, WallClock(stand.startUnixMs));
}

// A half-written output file is removed when nothing was captured into it; a
// device or a pipe given as the output (/dev/null, a FIFO) is not ours to remove.
bool gOutputIsOurFile = false;

void DiscardOutput(const MonitorOptions& options) {
    if (gOutputIsOurFile) os::RemoveFile(options.outputPath);
}

int Run(const MonitorOptions& options) {
    int fd = kStandardOutput;
    if (options.outputPath.empty()) {
        os::UseBinaryStandardOutput();
    } else {
        std::string error;
        fd = os::CreateOutputFile(options.outputPath, &error);
        if (fd < 0) {
            fmt::print(stderr, "tamsel-monitor: cannot write {}: {}\n", options.outputPath, error);
            return 1;
        }
        gOutputIsOurFile = os::IsRegularFile(fd);
    }
    CatchStopsOfARun();

    CaptureSession capture(ChoiceOf(options), kLibrary, DrainLimits{options.count, options.durationSeconds},
                           os::StopFlag());
    std::string why;
    if (!capture.Prepare(options.bufferBytes, &why) || !capture.Start(&why)) {
        fmt::print(stderr, "tamsel-monitor: {}\n", why);
        DiscardOutput(options);
        return 1;
    }
    fmt::print(stderr, "{}", StandMessage(capture.Stand(), options));

    SessionInfo session = capture.Session();
    session.fullPayload = options.fullPayload;
    session.colour = options.format == OutputFormat::Text && options.outputPath.empty() &&
                     os::IsTerminal(kStandardOutput) && std::getenv("NO_COLOR") == nullptr &&
                     os::PrepareTerminal(kStandardOutput);
    session.ccpMasterId = options.ccpMasterId;
    session.ccpSlaveId = options.ccpSlaveId;
    std::unique_ptr<StatusLine> status;
    // The table of signals has no place for the decoder's notes: they come here.
    session.sideNote = [&status](const std::string& note) {
        if (status) status->Clear();
        fmt::print(stderr, "tamsel-monitor: {}\n", note);
    };

    OutputSink sink(fd);
    std::unique_ptr<RecordWriter> writer = MakeWriter(options.format, sink, session);
    writer->Begin();
    TrafficSummary summary;
    const Clock clock = capture.Stand().clock;
    std::unique_ptr<SessionStats> stats = options.stats ? std::make_unique<SessionStats>(clock) : nullptr;
    if (!options.quiet && os::IsTerminal(kStandardError) && !os::IsTerminal(fd) && os::PrepareTerminal(kStandardError)) {
        status = std::make_unique<StatusLine>(kStandardError);
    }

    OutputSettings settings;
    settings.timeoutMs = options.timeoutMs;
    settings.daq = options.daqSettings;
    const OutputEnd end = capture.Write(*writer, sink, settings, summary, stats.get(), status.get());
    capture.End();
    if (status) status->Clear();

    bool failed = end == OutputEnd::OutputFailed;
    std::string failure = failed ? sink.Error() : "";
    std::string closeError;
    if (fd != kStandardOutput && !os::CloseFile(fd, &closeError) && !failed) {
        failed = true;
        failure = closeError;
    }
    if (stats) fmt::print(stderr, "tamsel-monitor: session statistics\n{}", stats->Table());
    std::string line = summary.Line(capture.Seconds());
    const std::uint64_t timesFull = capture.DrainState().TimesFull();
    if (timesFull > 0) {
        line += fmt::format("; the buffer filled up {} time{} (raise --buffer)", timesFull, timesFull == 1 ? "" : "s");
    }
    fmt::print(stderr, "tamsel-monitor: {}\n", line);
    if (failed) {
        std::string kept = fmt::format("kept the first {} record{}", sink.RecordsKept(),
                                       sink.RecordsKept() == 1 ? "" : "s");
        if (!sink.CutNote().empty()) kept += ", " + sink.CutNote();
        fmt::print(stderr, "tamsel-monitor: cannot write {}: {}; {}\n", OutputName(options), failure, kept);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    tamsel::tools::os::Arguments arguments(argc, argv);
    const std::optional<MonitorOptions> options =
        ParseMonitorOptions(arguments.Count(), arguments.Vector(), &exitCode);
    if (!options) return exitCode;
    try {
        return Run(*options);
    } catch (const std::exception& error) {
        fmt::print(stderr, "tamsel-monitor: {}\n", error.what());
        return 1;
    }
}

// tamsel-monitor: switches capture on, drains the records as they come and
// writes them decoded, until Ctrl-C, --count or --duration. One thread only
// drains, into a buffer of its own; this one decodes and writes behind it.
#include <tamsel.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "monitor/area_objects.h"
#include "monitor/capture_buffer.h"
#include "monitor/drain.h"
#include "monitor/monitor_options.h"
#include "monitor/output_loop.h"
#include "monitor/session_stats.h"
#include "monitor/status_line.h"
#include "monitor/traffic_summary.h"
#include "os/os.h"

namespace {

using namespace tamsel::tools;

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

void InstallStopHandlers() {
    // A closed terminal or console ends the run as Ctrl-C does: what was
    // drained is written out and capture is switched off if this monitor
    // switched it on.
    os::CatchStopRequests();
    // A reader that goes away (a closed pipe) ends the run through a write
    // error, as a file size limit does, as a full disk does.
    os::ReportWriteFailuresAsErrors();
}

std::int64_t UnixMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string WallClock(std::int64_t unixMs) {
    const auto seconds = static_cast<std::time_t>(unixMs / 1000);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03}", fmt::localtime(seconds), unixMs % 1000);
}

std::string OutputName(const MonitorOptions& options) {
    return options.outputPath.empty() ? "standard output" : options.outputPath;
}

// How this monitor stands to capture: whether it switched it on (and so
// switches it off at exit), and how its timestamps read.
struct CaptureStand {
    bool switchedOn = false;
    Clock clock = Clock::SinceSwitchOn;
    std::uint32_t timestampBase = 0;
    std::uint32_t clockZeroTick = 0;
    std::int64_t startUnixMs = 0;
    std::string message;  // said once the library has answered
};

// Switches capture on unless another consumer has it on already: then it
// takes the raw ticks and counts from its own start, and changes the options
// only when the command line asked for kinds.
CaptureStand TakeCapture(const MonitorOptions& o, const AreaInspection& area) {
    const auto setOptions = [&](std::uint8_t enable) {
        return CaptureOptions(enable, o.commands ? 1 : 0, o.daq ? 1 : 0, o.stim ? 1 : 0) == 1;
    };
    CaptureStand stand;
    if (o.noSwitch) {
        stand.clock = Clock::RawTick;
        stand.message =
            "tamsel-monitor: draining without switching capture (--no-switch); times are raw ticks, ms since "
            "system start\n";
        return stand;
    }
    bool wasOn = area.options && area.options->enabled;
    std::string cleared;
    if (o.clear) {
        if (wasOn) {
            cleared = "tamsel-monitor: --clear: capture was on (another consumer, or one that ended without "
                      "switching it off); emptied the ring and switched capture on for this monitor\n";
        }
        ClearBuffer();
        wasOn = false;
    }
    if (!wasOn) {
        stand.clockZeroTick = os::TickNow();
        stand.switchedOn = setOptions(1);
    }
    stand.startUnixMs = UnixMsNow();
    if (stand.switchedOn) {
        stand.message = cleared + fmt::format("tamsel-monitor: capture on at {} ({}); stop with Ctrl-C\n",
                                              WallClock(stand.startUnixMs), KindsOf(o.commands, o.daq, o.stim));
        return stand;
    }

    const std::uint32_t start = os::TickNow();
    std::string options;
    if (o.kindsAsked) {
        // Asked for: the kinds apply to every consumer of the ring.
        if (setOptions(1)) {
            // Switched off in between by its owner: this monitor switched it on after all.
            stand.switchedOn = true;
            stand.clockZeroTick = start;
            stand.message = fmt::format("tamsel-monitor: capture on at {} ({}); stop with Ctrl-C\n",
                                        WallClock(stand.startUnixMs), KindsOf(o.commands, o.daq, o.stim));
            return stand;
        }
        options = fmt::format("set its options to {}, as asked", KindsOf(o.commands, o.daq, o.stim));
    } else if (area.options) {
        options = fmt::format("kept its options ({}); --commands, --daq, --stim or --all change them",
                              KindsOf(area.options->commands, area.options->daq, area.options->stim));
    } else {
        options = "kept its options";
    }
    stand.clock = Clock::SinceStart;
    stand.timestampBase = start;
    stand.clockZeroTick = start;
    stand.message = fmt::format(
        "tamsel-monitor: capture was already on, switched on by another consumer (or one that ended without "
        "switching it off).\n"
        "tamsel-monitor: consumers share one ring: each record goes to whichever takes it first. Not "
        "switching capture; {}; times count from this monitor's start at {}; stop with Ctrl-C\n",
        options, WallClock(stand.startUnixMs));
    return stand;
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
    InstallStopHandlers();

    const AreaInspection area = os::InspectArea(kAreaTag);
    const auto cannotAttach = [&](const AreaInspection& found, const char* what) {
        fmt::print(stderr, "tamsel-monitor: {}; nothing can be captured:\n{}", what, AttachReport(found));
        DiscardOutput(options);
        return 1;
    };
    if (Refused(area)) return cannotAttach(area, "the library could not attach to the capture area");

    // The buffer is touched page by page at start: one larger than the
    // machine could hold would bring the OOM killer rather than an error.
    const std::uint64_t memory = os::PhysicalMemoryBytes();
    if (memory > 0 && options.bufferBytes > memory / 2) {
        fmt::print(stderr, "tamsel-monitor: --buffer {} MiB is more than half of this machine's memory\n",
                   options.bufferBytes >> 20);
        DiscardOutput(options);
        return 1;
    }
    std::unique_ptr<CaptureBuffer> buffer;
    try {
        buffer = std::make_unique<CaptureBuffer>(options.bufferBytes);
    } catch (const std::bad_alloc&) {
        fmt::print(stderr, "tamsel-monitor: cannot reserve a buffer of {} MiB (--buffer)\n", options.bufferBytes >> 20);
        DiscardOutput(options);
        return 1;
    }

    const CaptureStand stand = TakeCapture(options, area);
    const auto switchOff = [&] {
        // Producers should not fill a ring that nobody drains any more.
        if (stand.switchedOn) CaptureOptions(0, options.commands ? 1 : 0, options.daq ? 1 : 0, options.stim ? 1 : 0);
    };

    Drain drain(*buffer, &GetXcpCommand, DrainLimits{options.count, options.durationSeconds}, os::StopFlag());
    const auto start = std::chrono::steady_clock::now();
    std::thread drainThread([&drain] { drain.Run(); });
    // Whatever way this function is left, the drain thread ends first.
    struct Joiner {
        Drain& drain;
        std::thread& thread;
        ~Joiner() {
            drain.Abandon();
            if (thread.joinable()) thread.join();
        }
    } joiner{drain, drainThread};
    // The first take says whether the library answers at all.
    while (drain.First() == FirstAnswer::Waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (drain.First() == FirstAnswer::NoAnswer) {
        drain.Abandon();
        drainThread.join();
        switchOff();
        return cannotAttach(os::InspectArea(kAreaTag), "the capture area does not answer");
    }
    fmt::print(stderr, "{}", stand.message);

    SessionInfo session;
    session.clock = stand.clock;
    session.switchOnUnixMs = stand.clock == Clock::RawTick ? 0 : stand.startUnixMs;
    session.fullPayload = options.fullPayload;
    session.colour = options.format == OutputFormat::Text && options.outputPath.empty() &&
                     os::IsTerminal(kStandardOutput) && std::getenv("NO_COLOR") == nullptr &&
                     os::PrepareTerminal(kStandardOutput);
    session.ccpMasterId = options.ccpMasterId;
    session.ccpSlaveId = options.ccpSlaveId;

    OutputSink sink(fd);
    std::unique_ptr<RecordWriter> writer = MakeWriter(options.format, sink, session);
    writer->Begin();
    TrafficSummary summary;
    std::unique_ptr<SessionStats> stats = options.stats ? std::make_unique<SessionStats>(stand.clock) : nullptr;
    std::unique_ptr<StatusLine> status;
    if (!options.quiet && os::IsTerminal(kStandardError) && !os::IsTerminal(fd) && os::PrepareTerminal(kStandardError)) {
        status = std::make_unique<StatusLine>(kStandardError);
    }

    OutputSettings settings;
    settings.clock = stand.clock;
    settings.timestampBase = stand.timestampBase;
    settings.clockZeroTick = stand.clockZeroTick;
    settings.timeoutMs = options.timeoutMs;
    OutputLoop loop(*buffer, drain, *writer, sink, settings, summary, stats.get(), status.get());
    const OutputEnd end = loop.Run();
    drainThread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status) status->Clear();
    switchOff();

    bool failed = end == OutputEnd::OutputFailed;
    std::string failure = failed ? sink.Error() : "";
    std::string closeError;
    if (fd != kStandardOutput && !os::CloseFile(fd, &closeError) && !failed) {
        failed = true;
        failure = closeError;
    }
    if (stats) fmt::print(stderr, "tamsel-monitor: session statistics\n{}", stats->Table());
    std::string line = summary.Line(seconds);
    if (drain.TimesFull() > 0) {
        line += fmt::format("; the buffer filled up {} time{} (raise --buffer)", drain.TimesFull(),
                            drain.TimesFull() == 1 ? "" : "s");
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

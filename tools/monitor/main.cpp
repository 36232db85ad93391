// tamsel-monitor: switches capture on, drains the records as they come and
// writes them decoded, until Ctrl-C, --count or --duration. One thread only
// drains, into a buffer of its own; this one decodes and writes behind it.
// With --read the records come from a capture saved earlier instead, and take
// the same way from the decoder on.
#include <tamsel.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture_file/capture_file_reader.h"
#include "cli/command_line.h"
#include "pipeline/a2l_files.h"
#include "pipeline/area_objects.h"
#include "pipeline/capture_replay.h"
#include "pipeline/capture_session.h"
#include "monitor/monitor_options.h"
#include "monitor/switch_off.h"
#include "pipeline/session_stats.h"
#include "pipeline/status_line.h"
#include "pipeline/traffic_summary.h"
#include "os/os.h"

namespace {

using namespace tamsel::tools;

const LibraryCalls kLibrary = {kAreaTag, &GetXcpCommand, &CaptureOptions, &ClearBuffer};

constexpr int kStandardInput = 0;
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
    const std::string kinds = KindsOf(stand.kinds.commands, stand.kinds.daq, stand.kinds.stim);
    if (stand.switchedOn) {
        std::string cleared;
        if (stand.clearedOthers) {
            cleared = fmt::format(
                "tamsel-monitor: --clear: capture was on (another consumer, or one that ended without switching it "
                "off); emptied the ring and switched capture on again, {}; it stays on when this monitor ends\n",
                stand.optionsSet ? "with the kinds asked for" : "with its options");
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
        "switching it off: --switch-off switches it off).\n"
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

// The user's A2L (--a2l), read before the monitor touches the capture or the
// output: one that cannot be read stops it. Null without --a2l, or with *failed.
std::shared_ptr<const a2l::Model> UsersA2l(const MonitorOptions& options, bool* failed) {
    *failed = false;
    if (options.a2lPath.empty()) return nullptr;
    std::string error;
    std::vector<std::string> warnings;
    std::shared_ptr<const a2l::Model> a2l = LoadA2l(options.a2lPath, &error, &warnings);
    for (const std::string& warning : warnings) fmt::print(stderr, "tamsel-monitor: --a2l: {}\n", warning);
    if (!a2l) {
        fmt::print(stderr, "tamsel-monitor: --a2l: {}\n", error);
        *failed = true;
    }
    return a2l;
}

// Where the records go: standard output, or a file of our own.
int OpenOutput(const MonitorOptions& options) {
    if (options.outputPath.empty()) {
        os::UseBinaryStandardOutput();
        return kStandardOutput;
    }
    std::string error;
    const int fd = os::CreateOutputFile(options.outputPath, &error);
    if (fd < 0) {
        fmt::print(stderr, "tamsel-monitor: cannot write {}: {}\n", options.outputPath, error);
        return -1;
    }
    gOutputIsOurFile = os::IsRegularFile(fd);
    return fd;
}

SessionInfo WithOptions(SessionInfo session, const MonitorOptions& options, int fd) {
    session.fullPayload = options.fullPayload;
    session.colour = options.format == OutputFormat::Text && fd == kStandardOutput &&
                     os::IsTerminal(kStandardOutput) && std::getenv("NO_COLOR") == nullptr &&
                     os::PrepareTerminal(kStandardOutput);
    session.ccpMasterId = options.ccpMasterId;
    session.ccpSlaveId = options.ccpSlaveId;
    session.xcpCanMasterId = options.xcpCanMasterId;
    session.xcpCanSlaveId = options.xcpCanSlaveId;
    return session;
}

// The table of signals has no place for the decoder's notes: they come to
// standard error, past the status line if one is drawn.
std::function<void(const std::string&)> SideNotes(const std::unique_ptr<StatusLine>* status) {
    return [status](const std::string& note) {
        if (*status) (*status)->Clear();
        fmt::print(stderr, "tamsel-monitor: {}\n", note);
    };
}

// The end of a run, live or read: the output closed, the statistics and the
// summary printed, a write error reported.
int Conclude(const MonitorOptions& options, int fd, OutputSink& sink, bool outputFailed, const SessionStats* stats,
             const std::string& summaryLine, const RecordWriter& writer) {
    bool failed = outputFailed;
    std::string failure = failed ? sink.Error() : "";
    std::string closeError;
    if (fd != kStandardOutput && !os::CloseFile(fd, &closeError) && !failed) {
        failed = true;
        failure = closeError;
    }
    if (stats) fmt::print(stderr, "tamsel-monitor: session statistics\n{}", stats->Table());
    fmt::print(stderr, "tamsel-monitor: {}\n", summaryLine);
    const std::string leftOut = writer.LeftOut();
    if (!leftOut.empty()) fmt::print(stderr, "tamsel-monitor: {}: {}\n", OutputName(options), leftOut);
    if (failed) {
        std::string kept = fmt::format("kept the first {} record{}", sink.RecordsKept(),
                                       sink.RecordsKept() == 1 ? "" : "s");
        if (!sink.CutNote().empty()) kept += ", " + sink.CutNote();
        fmt::print(stderr, "tamsel-monitor: cannot write {}: {}; {}\n", OutputName(options), failure, kept);
        return 1;
    }
    return 0;
}

int RunLive(const MonitorOptions& options, const std::shared_ptr<const a2l::Model>& a2l) {
    const int fd = OpenOutput(options);
    if (fd < 0) return 1;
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

    SessionInfo session = WithOptions(capture.Session(), options, fd);
    std::unique_ptr<StatusLine> status;
    session.sideNote = SideNotes(&status);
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
    settings.a2l = a2l;
    settings.saveA2lPath = options.saveA2lPath;
    const OutputEnd end = capture.Write(*writer, sink, settings, summary, stats.get(), status.get());
    capture.End();
    if (status) status->Clear();

    std::string line = summary.Line(capture.Seconds());
    const std::uint64_t timesFull = capture.DrainState().TimesFull();
    if (timesFull > 0) {
        line += fmt::format("; the buffer filled up {} time{} (raise --buffer)", timesFull, timesFull == 1 ? "" : "s");
    }
    return Conclude(options, fd, sink, end == OutputEnd::OutputFailed, stats.get(), line, *writer);
}

std::string ReadName(const MonitorOptions& options) {
    return options.readPath == "-" ? "standard input" : options.readPath;
}

// Formats whose times are wall-clock times: the start of a capture read back
// must be known for them.
bool WritesWallClock(OutputFormat format) {
    return format == OutputFormat::Pcapng || format == OutputFormat::Asc || format == OutputFormat::Blf ||
           format == OutputFormat::Candump;
}

// What the monitor says of a capture it reads, before the records.
std::string ReadMessage(const MonitorOptions& options, const CaptureFileReader& reader) {
    const CaptureStart& start = reader.Start();
    std::string times;
    switch (start.clock) {
        case Clock::RawTick: times = "times are raw ticks, ms since system start"; break;
        case Clock::SinceStart: times = "times count from the monitor's start (capture was already on)"; break;
        case Clock::SinceSwitchOn: times = "times count from the switch-on of capture"; break;
    }
    if (start.clock != Clock::RawTick && start.unknownStart.empty()) times += " at " + WallClock(start.unixMs);
    std::string message = fmt::format("tamsel-monitor: reading {} ({}); {}\n", ReadName(options), reader.FormatName(), times);
    if (!start.unknownStart.empty() && WritesWallClock(options.format)) {
        message += fmt::format("tamsel-monitor: {}: {}; the wall-clock times written count from 1970\n",
                               ReadName(options), start.unknownStart);
    }
    return message;
}

int RunRead(const MonitorOptions& options, const std::shared_ptr<const a2l::Model>& a2l) {
    const bool fromStandardInput = options.readPath == "-";
    std::string error;
    int input = kStandardInput;
    if (fromStandardInput) {
        os::UseBinaryStandardInput();
    } else {
        input = os::OpenInputFile(options.readPath, &error);
        if (input < 0) {
            fmt::print(stderr, "tamsel-monitor: cannot read {}: {}\n", options.readPath, error);
            return 1;
        }
    }
    struct CloseInput {
        int fd;
        ~CloseInput() {
            std::string ignored;
            if (fd != kStandardInput) os::CloseFile(fd, &ignored);
        }
    } closeInput{input};
    if (!options.outputPath.empty() && os::IsSameFile(input, options.outputPath)) {
        return tamsel::cli::UsageError("tamsel-monitor", "--output " + options.outputPath +
                                                     " is the file that --read reads: give another");
    }

    InputBytes bytes(input);
    CaptureReadOptions readOptions;
    readOptions.ccpMasterId = options.ccpMasterId;
    readOptions.ccpSlaveId = options.ccpSlaveId;
    std::string problem;
    const std::unique_ptr<CaptureFileReader> reader = OpenCaptureFile(bytes, readOptions, &problem);
    if (!reader) {
        fmt::print(stderr, "tamsel-monitor: cannot read {}: {}\n", ReadName(options), problem);
        return 1;
    }
    const int fd = OpenOutput(options);
    if (fd < 0) return 1;
    os::ReportWriteFailuresAsErrors();
    fmt::print(stderr, "{}", ReadMessage(options, *reader));

    SessionInfo session;
    session.clock = reader->Start().clock;
    session.switchOnUnixMs = reader->Start().unixMs;
    session = WithOptions(session, options, fd);
    std::unique_ptr<StatusLine> noStatus;
    session.sideNote = SideNotes(&noStatus);
    OutputSink sink(fd);
    std::unique_ptr<RecordWriter> writer = MakeWriter(options.format, sink, session);
    writer->Begin();
    TrafficSummary summary;
    std::unique_ptr<SessionStats> stats = options.stats ? std::make_unique<SessionStats>(session.clock) : nullptr;
    ReplaySettings settings;
    settings.timeoutMs = options.timeoutMs;
    settings.count = options.count;
    settings.daq = options.daqSettings;
    settings.a2l = a2l;
    settings.saveA2lPath = options.saveA2lPath;
    const ReplayResult result = ReplayCapture(*reader, *writer, sink, settings, summary, stats.get());

    const int status = Conclude(options, fd, sink, result.output == OutputEnd::OutputFailed, stats.get(),
                                summary.Line(result.seconds), *writer);
    if (status != 0 || result.output == OutputEnd::OutputClosed) return status;
    if (reader->End() == ReadEnd::Whole) return 0;
    const char* what = reader->End() == ReadEnd::CutShort ? "is cut short" : "cannot be read on";
    if (reader->End() == ReadEnd::Wrong) what = "holds what no capture holds";
    fmt::print(stderr, "tamsel-monitor: {} {}: {}; wrote the {} entr{} before it\n", ReadName(options), what,
               reader->Problem(), summary.Entries(), summary.Entries() == 1 ? "y" : "ies");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    tamsel::tools::os::Arguments arguments(argc, argv);
    const std::optional<MonitorOptions> options =
        ParseMonitorOptions(arguments.Count(), arguments.Vector(), &exitCode);
    if (!options) return exitCode;
    try {
        if (options->switchOff) return SwitchCaptureOff(kLibrary);
        bool failed = false;
        const std::shared_ptr<const a2l::Model> a2l = UsersA2l(*options, &failed);
        if (failed) return 1;
        return options->readPath.empty() ? RunLive(*options, a2l) : RunRead(*options, a2l);
    } catch (const std::exception& error) {
        fmt::print(stderr, "tamsel-monitor: {}\n", error.what());
        return 1;
    }
}

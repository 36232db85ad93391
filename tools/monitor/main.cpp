// tamsel-monitor: switches capture on, drains the records as they come and
// writes them decoded, until Ctrl-C, --count or --duration.
#include <fcntl.h>
#include <sys/stat.h>
#include <tamsel.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor/drain_loop.h"
#include "monitor/monitor_options.h"

namespace {

using tamsel::tools::MonitorOptions;

volatile std::sig_atomic_t gStopRequested = 0;

void OnStopSignal(int) { gStopRequested = 1; }

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that goes away (a closed pipe) ends the run through EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

std::string KindsText(const MonitorOptions& options) {
    std::string kinds;
    const auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!kinds.empty()) kinds += ", ";
        kinds += name;
    };
    add(options.commands, "commands");
    add(options.daq, "DAQ");
    add(options.stim, "STIM");
    return kinds.empty() ? "nothing but comments and other types" : kinds;
}

std::int64_t UnixMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Switches capture on with the chosen kinds and returns true. When another
// consumer had it on already, this process has no moment of switch-on of its
// own; it switches capture off and on again to get one.
bool SwitchCaptureOn(const MonitorOptions& o) {
    const auto on = [&](std::uint8_t enable) {
        return CaptureOptions(enable, o.commands ? 1 : 0, o.daq ? 1 : 0, o.stim ? 1 : 0) == 1;
    };
    if (on(1)) return true;
    fmt::print(stderr, "tamsel-monitor: capture was already on; switching it off and on again\n");
    on(0);
    return on(1);
}

// A half-written output file is removed; a device or a pipe given as the
// output (/dev/null, a FIFO) is not a file of ours to remove.
bool gRemoveOutputOnFailure = false;

void DiscardOutput(const MonitorOptions& options) {
    if (gRemoveOutputOnFailure) ::unlink(options.outputPath.c_str());
}

int Run(const MonitorOptions& options) {
    using namespace tamsel::tools;
    int fd = STDOUT_FILENO;
    if (!options.outputPath.empty()) {
        fd = ::open(options.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fmt::print(stderr, "tamsel-monitor: cannot write {}: {}\n", options.outputPath,
                       std::strerror(errno));
            return 1;
        }
        struct stat info {};
        gRemoveOutputOnFailure = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    }
    InstallSignalHandlers();

    SessionInfo session;
    session.fullPayload = options.fullPayload;
    session.colour = options.format == OutputFormat::Text && options.outputPath.empty() &&
                     isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr;
    session.ccpMasterId = options.ccpMasterId;
    session.ccpSlaveId = options.ccpSlaveId;

    if (options.clear) ClearBuffer();
    if (options.noSwitch) {
        session.clock = Clock::RawTick;
        fmt::print(stderr,
                   "tamsel-monitor: draining without switching capture (--no-switch); times are raw "
                   "ticks, ms since system start\n");
    } else {
        if (!SwitchCaptureOn(options)) {
            fmt::print(stderr, "tamsel-monitor: could not switch capture on: another consumer keeps "
                               "switching it\n");
            DiscardOutput(options);
            return 1;
        }
        session.switchOnUnixMs = UnixMsNow();
        const std::time_t seconds = static_cast<std::time_t>(session.switchOnUnixMs / 1000);
        fmt::print(stderr, "tamsel-monitor: capture on at {:%Y-%m-%d %H:%M:%S}.{:03} ({}); stop with Ctrl-C\n",
                   fmt::localtime(seconds), session.switchOnUnixMs % 1000, KindsText(options));
    }

    OutputSink sink(fd);
    std::unique_ptr<RecordWriter> writer = MakeWriter(options.format, sink, session);
    writer->Begin();
    Decoder decoder;
    TrafficSummary summary;
    const auto start = std::chrono::steady_clock::now();
    const DrainEnd end = Drain(DrainLimits{options.count, options.durationSeconds}, gStopRequested,
                               decoder, *writer, sink, summary);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!options.noSwitch) {
        // Producers should not fill a ring that nobody drains any more.
        CaptureOptions(0, options.commands ? 1 : 0, options.daq ? 1 : 0, options.stim ? 1 : 0);
    }
    if (fd != STDOUT_FILENO && ::close(fd) != 0 && end != DrainEnd::OutputFailed) {
        fmt::print(stderr, "tamsel-monitor: cannot write {}: {}\n", options.outputPath,
                   std::strerror(errno));
        DiscardOutput(options);
        return 1;
    }
    fmt::print(stderr, "tamsel-monitor: {}\n", summary.Line(seconds));
    if (end == DrainEnd::OutputFailed) {
        fmt::print(stderr, "tamsel-monitor: cannot write {}: {}\n",
                   options.outputPath.empty() ? "standard output" : options.outputPath, sink.Error());
        DiscardOutput(options);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    const std::optional<MonitorOptions> options =
        tamsel::tools::ParseMonitorOptions(argc, argv, &exitCode);
    if (!options) return exitCode;
    try {
        return Run(*options);
    } catch (const std::exception& error) {
        fmt::print(stderr, "tamsel-monitor: {}\n", error.what());
        return 1;
    }
}

/*
 * Measures the CPU that a process uses while nothing is logged, for the monitor and, as a
 * yardstick, for a loop that does nothing but nap. Either child must first print its ready line on
 * standard error; then its CPU time, and the Wine server's where it can be had, is read on both
 * sides of a sleep. The nap loop is this same program started again with a flag, so start-up has
 * to pass through RunNapLoopRole().
 */
#include "idle_cpu.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <thread>

#include "bench_os.h"
#include "e2e/os.h"
#include "os/os.h"
#include "support/tool_process.h"

namespace tamsel::bench::monitor {
namespace {

using tools::test::ToolProcess;

// Past the process's start-up and its first naps.
constexpr std::chrono::milliseconds kSettle{300};
constexpr const char* kNapLoopReady = "napping";

IdleShares ShareOver(const ToolProcess& process, double seconds) {
    IdleShares shares;
    std::this_thread::sleep_for(kSettle);
    const std::optional<std::uint64_t> before = ProcessCpuNs(process.Pid());
    const std::optional<std::uint64_t> serverBefore = WineServerCpuNs(&shares.serverHow);
    const std::uint64_t start = NowNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::optional<std::uint64_t> after = ProcessCpuNs(process.Pid());
    const std::optional<std::uint64_t> serverAfter = WineServerCpuNs(&shares.serverHow);
    const auto elapsed = static_cast<double>(NowNs() - start);
    if (before && after) {
        // Both are in nanoseconds: 25 ms of CPU over 5 s gives 0.005 of a core. A missing server
        // figure leaves only that field empty and sets no reason.
        shares.process = static_cast<double>(*after - *before) / elapsed;
    } else {
        shares.why = "its CPU time cannot be read";
    }
    if (serverBefore && serverAfter) shares.server = static_cast<double>(*serverAfter - *serverBefore) / elapsed;
    return shares;
}

}  // namespace

IdleShares IdleMonitorShares(const std::string& monitorPath, double seconds) {
    auto monitor = ToolProcess::Start({monitorPath, "--quiet", "--daq", "--output", NullDevice()});
    if (!monitor->Started() || !monitor->WaitForStderrLine("tamsel-monitor: capture on")) {
        IdleShares failed;
        failed.why = "the monitor did not start: " + monitor->StderrSoFar();
        return failed;
    }
    IdleShares shares = ShareOver(*monitor, seconds);
    monitor->Signal(SIGINT);
    // The figure is kept even if the monitor ends badly, and a reason already set is not
    // overwritten.
    if (monitor->Wait() != 0 && shares.why.empty()) shares.why = "the monitor failed: " + monitor->StderrSoFar();
    return shares;
}

IdleShares NapLoopShares(double seconds) {
    auto loop = ToolProcess::Start({tools::os::ThisProgramPath(), kNapLoopFlag});
    if (!loop->Started() || !loop->WaitForStderrLine(kNapLoopReady)) {
        IdleShares failed;
        failed.why = "the nap loop did not start";
        return failed;
    }
    return ShareOver(*loop, seconds);  // and it is ended with its ToolProcess
}

std::optional<int> RunNapLoopRole(int argc, char** argv) {
    // Without the flag as first argument the caller gets nothing back and carries on; with it,
    // this never returns.
    if (argc < 2 || std::strcmp(argv[1], kNapLoopFlag) != 0) return std::nullopt;
    tools::os::Napper napper;
    std::fprintf(stderr, "%s\n", kNapLoopReady);
    std::fflush(stderr);
    for (;;) napper.Nap(std::chrono::milliseconds(1));
}

}  // namespace tamsel::bench::monitor

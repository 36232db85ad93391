// What tamsel-monitor-bench needs from the operating system besides what the
// benchmarks share (e2e/os.h) and the tools' own (os/os.h): one source file per
// system, chosen by the build, and nothing about the system above this header.
//
// Rules for every backend: a figure that cannot be had here is an empty
// optional, never a zero; nothing here prints or exits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "e2e/os.h"

namespace tamsel::bench::monitor {

// The system this runs on, in words, for the report ("Wine 8.0", "Linux 6.1.0").
std::string SystemName();

// A folder for the files the monitor is timed writing: one in memory where the
// system has it (/dev/shm), else the temporary folder. Ends without a separator.
std::string ScratchDirectory();
// The system's null device, as a path the monitor's --output takes.
const char* NullDevice();

// CPU time so far of every thread of the process with this id (as
// tools::test::ToolProcess::Pid() gives it), in ns.
std::optional<std::uint64_t> ProcessCpuNs(int pid);

// Under Wine: the Wine server that serves this process (the one of its Wine
// prefix), seen from Linux's /proc, and its CPU time so far in ns. *how says
// how it was found, or why not; nothing at all where this is not Wine.
bool UnderWine();
std::optional<std::uint64_t> WineServerCpuNs(std::string* how);

// The system's own "sleep a millisecond", as a program that knows no better
// sleeps: its name for the report, and the call.
const char* PlainSleepName();
void PlainSleepOneMillisecond();
// What stands behind the tools' naps on this system, in words ("a
// high-resolution waitable timer", ...), for the report.
std::string NapTimerNote();

// What a lock costs here, taken and released with nobody else wanting it:
// each lock the system offers that is worth comparing, ns per pair.
struct LockCost {
    std::string what;
    double nsPerPair = 0;
    // A lock of the kind the library's own is on this system: each record
    // logged takes it once, and each record taken once more.
    bool theLibrarysKind = false;
};
std::vector<LockCost> MeasureLockCosts(std::uint32_t pairs);

// ns per call of `pair`, in the fastest of a few rounds that make `pairs`
// calls between them: a shared machine's stalls fall on the other rounds.
template <typename Pair>
double FastestRound(std::uint32_t pairs, Pair pair) {
    constexpr std::uint32_t kRounds = 5;
    const std::uint32_t perRound = pairs / kRounds > 0 ? pairs / kRounds : 1;
    double fastest = 0;
    for (std::uint32_t round = 0; round < kRounds; ++round) {
        const std::uint64_t start = NowNs();
        for (std::uint32_t i = 0; i < perRound; ++i) pair();
        const double ns = static_cast<double>(NowNs() - start) / perRound;
        if (round == 0 || ns < fastest) fastest = ns;
    }
    return fastest;
}

// A process that does nothing but nap 1 ms at a time, as the drain's longest
// nap does: this program again with kNapLoopFlag, until it is ended.
inline constexpr const char* kNapLoopFlag = "--nap-loop";

}  // namespace tamsel::bench::monitor

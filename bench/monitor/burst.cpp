/*
 * Prints a report on how the monitor takes a burst of records, from the background figures up to
 * the burst itself. Naps, lock costs and idle CPU come first, with no producers logging. Unpaced
 * runs then find the highest offered rate carried whole and the producer count that reached it,
 * and these two seed the stepped search made when the paced burst is not taken whole. Refused
 * records are printed but do not make the result false; a run that did not run, or a missing idle
 * figure, does.
 */
#include "burst.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "bench_os.h"
#include "capacity.h"
#include "e2e/os.h"
#include "idle_cpu.h"
#include "naps.h"

namespace tamsel::bench::monitor {
namespace {

// The largest paced burst is looked for below the unpaced best, in steps.
constexpr double kFirstPacedShare = 0.9;
// Each further try asks for 0.85 of the one before: a best of 1000000/s is followed by tries at
// about 900000, 765000, 650250 and 552712.
constexpr double kPacedStep = 0.85;
constexpr int kPacedTries = 4;

// The unit changes at a million: 200000 prints as 200.0k/s and 2500000 as 2.50M/s.
std::string Rate(double perSecond) {
    char text[32];
    std::snprintf(text, sizeof text, perSecond >= 1e6 ? "%.2fM/s" : "%.1fk/s",
                  perSecond >= 1e6 ? perSecond / 1e6 : perSecond / 1e3);
    return text;
}

// Takes a fraction of one core, so 0.0123 prints as 1.2 %. A dash keeps a figure that could not be
// had apart from a measured zero.
std::string Share(const std::optional<double>& share) {
    char text[32];
    if (!share) return "-";
    std::snprintf(text, sizeof text, "%.1f %%", 100 * *share);
    return text;
}

void PrintNaps(const BurstSettings& s) {
    std::printf("\nNaps, %u of each in a row (ms): asked, median, 90th percentile, longest\n", s.naps);
    for (const NapFigures& nap : MeasureNaps(s.naps)) {
        std::printf("  %-32s %7.3f %8.3f %8.3f %8.3f\n", nap.what.c_str(), nap.askedNs / 1e6, nap.medianNs / 1e6,
                    nap.p90Ns / 1e6, nap.maxNs / 1e6);
    }
    std::printf("  os::Napper naps on %s\n", NapTimerNote().c_str());
}

// Returns what a pair of the library's kind of lock costs, where it was measured.
std::optional<double> PrintLocks(const BurstSettings& s) {
    std::printf("\nLocks, taken and released %u times with nobody else wanting them:\n", s.lockPairs);
    std::optional<double> library;
    for (const LockCost& cost : MeasureLockCosts(s.lockPairs)) {
        if (cost.nsPerPair >= 1000) {
            std::printf("  %-52s %8.2f us a pair\n", cost.what.c_str(), cost.nsPerPair / 1e3);
        } else {
            std::printf("  %-52s %8.1f ns a pair\n", cost.what.c_str(), cost.nsPerPair);
        }
        if (cost.theLibrarysKind) library = cost.nsPerPair;
    }
    // A pair of 500 ns gives 1e9 / 500 = 2000000, printed as 2.00M/s. With no entry marked as the
    // library's kind there is nothing to derive from, and this part is left out.
    if (library) {
        // A record is logged under the lock and taken under it, one record a
        // take: the monitor takes no more records a second than pairs.
        std::printf("  the library's lock is of the first kind: a record costs one pair to log and one to take;\n"
                    "  at %.2f us a pair, a producer logs at most %s, and the monitor takes at most %s\n"
                    "  however many producers log\n",
                    *library / 1e3, Rate(1e9 / *library).c_str(), Rate(1e9 / *library).c_str());
    }
    return library;
}

bool PrintIdle(const BurstSettings& s) {
    std::printf("\nIdle for %.1f s, nothing logged (CPU as a share of one core):\n", s.idleSeconds);
    // Measured one after the other, not together, so the section takes at least twice idleSeconds.
    const IdleShares monitor = IdleMonitorShares(s.monitorPath, s.idleSeconds);
    const IdleShares loop = NapLoopShares(s.idleSeconds);
    bool ok = true;
    const auto print = [&](const char* what, const IdleShares& shares) {
        if (!shares.process) {
            std::printf("  %-34s no figure: %s\n", what, shares.why.c_str());
            // One missing figure fails the section, but the other row is still printed.
            ok = false;
            return;
        }
        std::printf("  %-34s %7s", what, Share(shares.process).c_str());
        if (UnderWine()) std::printf("   the Wine server meanwhile %7s", Share(shares.server).c_str());
        std::printf("\n");
    };
    print("tamsel-monitor", monitor);
    print("a process napping 1 ms at a time", loop);
    if (UnderWine()) {
        std::printf("  (the Wine server: %s)\n", monitor.serverHow.c_str());
        // Where the build's own stages run it, the server is there to be found.
        if (s.smoke && !monitor.server) ok = false;
    }
    return ok;
}

// A failed run's counts are printed too, with the reason on a line below them.
void PrintRun(const char* what, std::uint32_t producers, const RunOutcome& run) {
    std::printf("  %-10s P=%-2u offered %10s; accepted %9llu, refused %7llu; the monitor wrote %9llu, "
                "%llu overflow markers%s",
                what, producers, Rate(run.offered).c_str(), static_cast<unsigned long long>(run.accepted),
                static_cast<unsigned long long>(run.refused), static_cast<unsigned long long>(run.delivered),
                static_cast<unsigned long long>(run.markers), run.timesBufferFull > 0 ? ", its buffer filled up" : "");
    if (run.serverShare) std::printf("; the Wine server %s", Share(run.serverShare).c_str());
    std::printf("\n");
    if (!run.ran) std::printf("    FAILED: %s\n", run.why.c_str());
    // A run lasts seconds, so each row is pushed out as soon as it is known.
    std::fflush(stdout);
}

Consumer MonitorConsumer(const BurstSettings& s) {
    Consumer monitor;
    monitor.format = s.format;
    // The time in the name keeps reports from sharing a file. All runs of one report use the same
    // name, which works because the scratch file is removed after each run.
    monitor.output = ScratchDirectory() + "/tamsel-monitor-bench-burst-" + std::to_string(NowNs()) + "." + s.format;
    monitor.outputIsScratch = true;
    monitor.label = "monitor " + s.format;
    return monitor;
}

}  // namespace

bool RunBurstReport(const BurstSettings& s) {
    const Consumer monitor = MonitorConsumer(s);
    std::printf("tamsel-monitor-bench --burst: 64-byte XCP DAQ records into tamsel-monitor --daq --format %s, "
                "written to %s, behind its default 64 MiB buffer\n",
                s.format.c_str(), ScratchDirectory().c_str());
    std::printf("%s; %u logical CPUs; %s\n", SystemName().c_str(), CpuCount(), CpuModel().c_str());
    std::fflush(stdout);
    bool ok = true;

    PrintNaps(s);
    PrintLocks(s);
    // The call stands left of the && so that it is made whatever ok holds; the runs below keep
    // their results the same way.
    ok = PrintIdle(s) && ok;

    std::printf("\nWhat the producers can offer: each logs as fast as it can for %.1f s, the monitor draining\n",
                s.seconds);
    // The most carried whole, and by how many producers.
    double best = 0;
    // Needs a non-empty list. The value is only a placeholder, since it is read only once best is
    // above 0.
    std::uint32_t bestProducers = s.producers.front();
    for (const std::uint32_t producers : s.producers) {
        // A rate of 0 stands for no pacing.
        const RunOutcome run = RunAtRate(monitor, RunSettings{s.monitorPath, s.seconds, producers, false}, 0);
        PrintRun("unpaced", producers, run);
        ok = run.ran && ok;
        // Lossless() would also ask for keptUp, which is about holding a pace, and none is set
        // here. On equal rates the producer count listed earlier stays.
        if (run.ran && run.refused == 0 && run.markers == 0 && run.offered > best) {
            best = run.offered;
            bestProducers = producers;
        }
    }

    std::printf("\nThe burst: %s for %.1f s, paced\n", Rate(s.rate).c_str(), s.seconds);
    bool whole = false;
    for (const std::uint32_t producers : s.producers) {
        const RunOutcome run = RunAtRate(monitor, RunSettings{s.monitorPath, s.seconds, producers, false}, s.rate);
        PrintRun(run.keptUp ? "paced" : "fell behind", producers, run);
        ok = run.ran && ok;
        // Lossless() includes keptUp, so a run that fell behind leaves this false and the next
        // producer count is tried; only the run that ends the loop can make it true.
        whole = run.Lossless();
        // Offered but not taken whole: more producers only lose more.
        if (!run.ran || run.keptUp) break;
    }
    if (whole) {
        std::printf("  taken whole: nothing refused, every record accepted written\n");
    } else if (best > 0) {
        std::printf("  not taken whole here. The largest paced burst taken whole, from %u producer%s:\n",
                    bestProducers, bestProducers == 1 ? "" : "s");
        // Rounded down to a whole hundred: a best of 123456 gives 111110.4, then 111100. A best
        // below about 111 rounds to 0, and the loop makes no try.
        double rate = std::floor(kFirstPacedShare * best / 100) * 100;
        for (int attempt = 0; attempt < kPacedTries && rate >= 100; ++attempt, rate = std::floor(rate * kPacedStep)) {
            const RunOutcome run =
                RunAtRate(monitor, RunSettings{s.monitorPath, s.seconds, bestProducers, false}, rate);
            char what[32];
            std::snprintf(what, sizeof what, "at %s", Rate(rate).c_str());
            PrintRun(what, bestProducers, run);
            ok = run.ran && ok;
            // The rates fall from try to try, so the first one taken whole is the highest of those
            // tried.
            if (run.Lossless()) {
                std::printf("  taken whole: nothing refused, every record accepted written\n");
                break;
            }
        }
    } else {
        std::printf("  not taken whole here, and no unpaced run was either\n");
    }
    return ok;
}

}  // namespace tamsel::bench::monitor

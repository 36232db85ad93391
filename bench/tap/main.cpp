// tamsel-tap-bench: what tamsel-tap costs on loopback, side by side in one
// run. Round trips of a CONNECT-sized request through the tap against the
// same exchange straight to the slave and through a bare forwarder that only
// moves bytes (UDP and TCP), with capture on and off, and while a stopped
// producer holds the library's lock; and DAQ streamed through the tap with
// capture on (a consumer draining as tamsel-monitor does) and off. Runs of
// each kind alternate, so that the machine's noise falls on all of them.
//
//   tamsel-tap-bench [--exchanges=20000] [--seconds=1] [--runs=5] [--window=512]
//                    [--parts=rtt,udp,tcp] [--poll-us=N] [--smoke]
#include <tamsel.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tap_process.h"
#include "traffic.h"

namespace tamsel::tapbench {
namespace {

// Limits on what the tap adds to the direct round trip, per transport. Like the other targets here
// they only choose between "met" and "MISSED" in the output; the exit status does not depend on
// them.
constexpr double kAddedP50TargetUs = 15;
constexpr double kAddedP99TargetUs = 60;
// Judged only for UDP with one packet to a datagram, the one flow reported with a target.
constexpr double kDaqRateTarget = 200000;
// Also the margin for round trips: capture on against off, and lock held against capture on.
constexpr double kCaptureCostTarget = 0.10;  // capture on at most this much below off
// With the lock held by a stopped producer, no round trip may wait for it
// (the library's wait is 500 ms).
constexpr double kHeldLockLongestMs = 100;
constexpr int kBlock = 1000;                 // exchanges per turn, direct and tapped in turn
constexpr int kPackedPerDatagram = 4;

struct Options {
    int exchanges = 20000;
    double seconds = 1.0;
    int runs = 5;
    int window = 512;
    bool smoke = false;
    std::string parts = "rtt,udp,tcp";
    std::vector<std::string> tapArgs;  // e.g. --poll-us for every tap
    // Commas around both sides make only whole names match: "rtt,udp" becomes ",rtt,udp,", which
    // contains ",udp," but not ",ud,". Spaces in the list are not trimmed.
    bool Wants(const char* part) const { return ("," + parts + ",").find(std::string(",") + part + ",") != std::string::npos; }
};

// Options apply from left to right, so --smoke overwrites what came before it and yields to what
// follows: "--smoke --runs=3" makes 3 runs, "--runs=3 --smoke" makes 1. An unknown argument ends
// parsing with false.
bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Gives the text after "name=", or null when the argument is another option. The pointer
        // leads into argv and so outlives arg.
        const auto value = [&](const char* name) -> const char* {
            const std::string prefix = std::string(name) + "=";
            return arg.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
        };
        if (arg == "--smoke") {
            options->smoke = true;
            options->exchanges = 200;
            options->seconds = 0.1;
            options->runs = 1;
        } else if (const char* v = value("--exchanges")) {
            // Text that is no number reads as 0 and is raised to the minimum of 100 exchanges.
            options->exchanges = std::max(kBlock / 10, std::atoi(v));
        } else if (const char* v2 = value("--seconds")) {
            options->seconds = std::atof(v2);
        } else if (const char* v3 = value("--runs")) {
            options->runs = std::max(1, std::atoi(v3));
        } else if (const char* v4 = value("--window")) {
            options->window = std::max(1, std::atoi(v4));
        } else if (const char* v5 = value("--parts")) {
            options->parts = v5;
        } else if (const char* v6 = value("--poll-us")) {
            // The tap gets the option and its value as two arguments; a repeated --poll-us
            // replaces the earlier one.
            options->tapArgs = {"--poll-us", v6};
        } else {
            std::fprintf(stderr,
                         "usage: tamsel-tap-bench [--exchanges=N] [--seconds=S] [--runs=R] [--window=W] "
                         "[--parts=rtt,udp,tcp] [--poll-us=N] [--smoke]\n");
            return false;
        }
    }
    return true;
}

// A consumer in this process, draining the ring as tamsel-monitor does:
// polling, with a millisecond's nap whenever the ring is empty.
class Drain {
public:
    Drain() {
        ClearBuffer();
        // The thread starts in the body because thread_ is declared before stop_ and the counters:
        // started from the initializer list, it could read them before they were initialised.
        thread_ = std::thread([this] {
            // The size is passed on as 16 bits, and this is the largest that fits.
            std::vector<std::uint8_t> payload(65535);
            std::uint16_t length;
            std::uint8_t type;
            std::uint32_t ms;
            while (!stop_.load()) {
                const std::int32_t r = GetXcpCommand(static_cast<std::uint16_t>(payload.size()), payload.data(),
                                                     &length, &type, &ms);
                if (r == TAMSEL_OVERFLOW_MARKER) overflows_.fetch_add(1);
                if (r > 0) taken_.fetch_add(1);
                // Only an empty ring earns a nap. After a record or an overflow marker the loop
                // asks again at once, so a backlog is drained without pauses.
                if (r == TAMSEL_NOTHING_TAKEN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Drain() {
        // The thread uses this object's members, so it must be joined before they go. It sees the
        // flag after its current call or nap, and capture is switched off only then.
        stop_ = true;
        thread_.join();
        CaptureOptions(0, 1, 0, 0);
    }
    void Capture(bool on) { CaptureOptions(on ? 1 : 0, 1, 1, 1); }
    std::uint64_t Overflows() const { return overflows_.load(); }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<std::uint64_t> overflows_{0};
};

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;  // µs
};

// Takes a copy because it sorts. The rank is cut to a whole index: of 200 samples, p99 is 0.99 *
// 199 = 197.01, so index 197, the 198th smallest. The samples must not be empty, or size() - 1
// wraps round and back() has nothing to return; the division by 1000 turns ns into µs.
Percentiles Of(std::vector<double> ns) {
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double q) { return ns[static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1))] / 1000; };
    return Percentiles{at(0.50), at(0.99), ns.back() / 1000};
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

struct RoundTrips {
    Percentiles direct, bare, tapped, tappedOff, frozen;
    bool frozenMeasured = false;
    // Stays false on an early return, when the percentiles are still zero and mean nothing.
    bool ok = false;
};

// Turns of each kind in a row: straight to the slave, through the bare
// forwarder, through the tap with capture on and with capture off, and
// through a tap of its own while a stopped producer holds the library's lock
// (its logging then waits out every lock time-out, and its forwarding must
// not).
RoundTrips MeasureRoundTrips(Drain& drain, Transport transport, const Options& options) {
    const int exchanges = options.exchanges;
    const char* transportOption = transport == Transport::Udp ? "--udp" : "--tcp";
    RoundTrips result;
    // The order of these objects matters: the taps and the forwarder need the slave's port, and
    // the round trippers need theirs. Destruction runs backwards, so the clients go first and the
    // slave last.
    EchoSlave slave(transport);
    TapProcess tap(transportOption, slave.Port(), options.tapArgs);
    TapProcess frozenTap(transportOption, slave.Port(), options.tapArgs);
    BareForwarder forwarder(transport, slave.Port());
    RoundTripper direct(transport, slave.Port());
    RoundTripper bare(transport, forwarder.Port());
    RoundTripper tapped(transport, tap.Port());
    RoundTripper frozen(transport, frozenTap.Port());
    std::vector<double> warmUp, directNs, bareNs, tappedNs, tappedOffNs, frozenNs;
    const auto throughBare = [&](int count, std::vector<double>* ns) {
        forwarder.SetActive(true);
        const bool answered = bare.Exchange(count, ns);
        forwarder.SetActive(false);
        return answered;
    };
    // Capture is switched back on even after a failed exchange, because the turns that follow, and
    // the next transport in Run, count on finding it on.
    const auto captureOff = [&](int count, std::vector<double>* ns) {
        drain.Capture(false);
        const bool answered = tapped.Exchange(count, ns);
        drain.Capture(true);
        return answered;
    };
    // The lock is taken anew for each turn and given back at its end, so the other kinds run
    // without it held. In a build without the lock holder this succeeds with no samples, which
    // later leaves frozenMeasured false. Release stands first so that it is called even when an
    // exchange went unanswered.
    const auto lockHeld = [&](int count, std::vector<double>* ns) {
        if (!HaveLockHolder()) return true;
        LockHolder holder;
        const bool answered = frozen.Exchange(count, ns);
        return holder.Release() && answered;
    };
    // These first exchanges on each path are thrown away, so that start-up costs do not show in
    // the percentiles.
    if (!direct.Exchange(200, &warmUp) || !throughBare(200, &warmUp) || !tapped.Exchange(200, &warmUp) ||
        !frozen.Exchange(200, &warmUp)) {
        return result;
    }
    // Whole turns only: 2500 exchanges become three turns of 1000, so 3000 of each kind, while 200
    // become one turn of 200.
    const int block = std::min(kBlock, exchanges);
    for (int done = 0; done < exchanges; done += block) {
        if (!direct.Exchange(block, &directNs) || !throughBare(block, &bareNs) || !tapped.Exchange(block, &tappedNs) ||
            !captureOff(block, &tappedOffNs) || !lockHeld(block, &frozenNs)) {
            return result;
        }
    }
    TapSummary summary, frozenSummary;
    // Through the first tap every record is logged; through the other, the
    // lock time-outs lose records, as they must.
    result.ok = tap.Stop(&summary) && summary.notLogged == 0 && summary.notQueued == 0;
    // Stop comes before result.ok so that the second tap is ended and read even when the first one
    // failed.
    result.ok = frozenTap.Stop(&frozenSummary) && result.ok;
    if (!result.ok) std::fprintf(stderr, "tamsel-tap-bench: tap: %s\n", summary.line.c_str());
    result.direct = Of(directNs);
    result.bare = Of(bareNs);
    result.tapped = Of(tappedNs);
    result.tappedOff = Of(tappedOffNs);
    result.frozenMeasured = !frozenNs.empty();
    if (result.frozenMeasured) result.frozen = Of(frozenNs);
    return result;
}

struct FlowRun {
    FlowResult flow;
    TapSummary tap;
    bool tapOk = false;
    // Packets the slave sent that the master never got.
    std::uint64_t LostByTap() const { return flow.sent - flow.received + tap.notForwarded; }
};

// Each run has a slave and a tap of its own, so the counts in the tap's summary belong to this run
// alone. Capture is set before the tap starts and stays as set afterwards. The tap is stopped only
// after the flow has ended, since its totals are printed at the end.
FlowRun MeasureFlow(Drain& drain, Transport transport, bool capture, int perDatagram, const Options& options) {
    drain.Capture(capture);
    DaqSlave slave(transport);
    TapProcess tap(transport == Transport::Udp ? "--udp" : "--tcp", slave.Port(), options.tapArgs);
    FlowRun run;
    run.flow = slave.Run(tap.Port(), options.seconds, options.window, perDatagram);
    run.tapOk = tap.Stop(&run.tap);
    return run;
}

// For an even count this is the upper of the two middle values: of 4 runs, the third smallest.
// There must be at least one value, which ParseOptions ensures by keeping runs at 1 or more.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the flow options.runs times with capture on and as often with it off, and prints the
// comparison. The result tells only whether forwarding was correct; a missed rate target does not
// make it false.
bool ReportFlows(Drain& drain, Transport transport, int perDatagram, const Options& options, bool withTarget) {
    std::vector<double> off, on;
    std::uint64_t lost = 0, outOfOrder = 0, notLogged = 0, offPackets = 0, onPackets = 0;
    bool ok = true;
    for (int i = 0; i < options.runs; ++i) {
        // Off first in odd runs, on first in even ones.
        for (bool capture : i % 2 == 0 ? std::vector<bool>{false, true} : std::vector<bool>{true, false}) {
            const FlowRun run = MeasureFlow(drain, transport, capture, perDatagram, options);
            // A run in which nothing was sent would otherwise pass as one without loss.
            ok = ok && run.tapOk && run.flow.sent > 0;
            (capture ? on : off).push_back(run.flow.PacketsPerSecond());
            (capture ? onPackets : offPackets) += run.flow.received;
            lost += run.LostByTap();
            outOfOrder += run.flow.outOfOrder;
            notLogged += run.tap.notLogged + run.tap.notQueued;
            // The tap counted what it forwarded: every packet the slave sent.
            if (run.tap.toMasterPackets != run.flow.sent) ok = false;
        }
    }
    const double offRate = Median(off), onRate = Median(on);
    // With 400000 packets/s off and 370000 on this is 1 - 0.925 = 0.075, printed as 7.5 % and
    // within the target of 10 %. It is negative when capture on was the faster.
    const double below = offRate > 0 ? 1 - onRate / offRate : 0;
    const std::string name = transport == Transport::Tcp ? "TCP, 64 frames a write"
                             : perDatagram == 1         ? "UDP, a datagram each"
                                                        : "UDP, " + std::to_string(perDatagram) + " to a datagram";
    std::printf("  %s\n       capture off %9.0f packets/s   capture on %9.0f packets/s   on is %5.1f %% below off\n",
                name.c_str(), offRate, onRate, below * 100);
    // Median sorted copies, so the runs appear here in the order they were made.
    std::printf("       runs off:");
    for (double r : off) std::printf(" %.0f", r);
    std::printf("; runs on:");
    for (double r : on) std::printf(" %.0f", r);
    std::printf("\n       %llu + %llu packets forwarded: lost %llu, out of order %llu; not logged (no room in the ring or the "
                "tap's logging queue) %llu\n",
                static_cast<unsigned long long>(offPackets), static_cast<unsigned long long>(onPackets),
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(outOfOrder),
                static_cast<unsigned long long>(notLogged));
    if (withTarget && !options.smoke) {
        std::printf("       target >= %.0f packets/s with capture on: %s; nothing lost or left unlogged: %s; "
                    "<= %.0f %% below off: %s\n",
                    kDaqRateTarget, Verdict(onRate >= kDaqRateTarget), Verdict(lost == 0 && notLogged == 0),
                    kCaptureCostTarget * 100, Verdict(below <= kCaptureCostTarget));
    }
    // What forwarding must never do, at any rate: lose or reorder a packet.
    return ok && lost == 0 && outOfOrder == 0;
}

int Run(const Options& options) {
    std::printf("tamsel-tap-bench: %s through 127.0.0.1; %d exchanges each way in turns of %d; DAQ runs of %.2f s, "
                "%d of each, alternating; UDP window %d packets\n",
                TAMSEL_TAP_PATH, options.exchanges, std::min(kBlock, options.exchanges), options.seconds,
                options.runs, options.window);
    Drain drain;
    bool ok = true;

    if (options.Wants("rtt")) {
        std::printf("\nRound trip of a CONNECT (6-byte request, 12-byte answer), microseconds, p50 / p99 / max:\n");
        std::printf("       direct                   through the tap          added p50 / p99   "
                    "floor: a bare forwarder, added\n");
        // MeasureRoundTrips expects capture on at entry and switches it off only for the turns
        // that need it.
        drain.Capture(true);
        for (Transport transport : {Transport::Udp, Transport::Tcp}) {
            const RoundTrips trips = MeasureRoundTrips(drain, transport, options);
            ok = ok && trips.ok;
            // The difference of two percentiles, not a percentile of differences, as the exchanges
            // are not paired. A p50 of 20 direct and 31 tapped gives 11 added. The maximum is left
            // at 0 because nobody prints it.
            const auto added = [&](const Percentiles& tap) {
                return Percentiles{tap.p50 - trips.direct.p50, tap.p99 - trips.direct.p99, 0};
            };
            const Percentiles on = added(trips.tapped), off = added(trips.tappedOff);
            std::printf("  %s  %5.1f / %5.1f / %6.0f    %5.1f / %5.1f / %6.0f    %5.1f / %5.1f      %5.1f / %5.1f"
                        "   (capture on)\n",
                        transport == Transport::Udp ? "UDP" : "TCP", trips.direct.p50, trips.direct.p99,
                        trips.direct.max, trips.tapped.p50, trips.tapped.p99, trips.tapped.max, on.p50, on.p99,
                        trips.bare.p50 - trips.direct.p50, trips.bare.p99 - trips.direct.p99);
            std::printf("                                  %5.1f / %5.1f / %6.0f    %5.1f / %5.1f"
                        "                        (capture off)\n",
                        trips.tappedOff.p50, trips.tappedOff.p99, trips.tappedOff.max, off.p50, off.p99);
            // Compares the added times, not the whole round trips: 12 µs added with capture on and
            // 10 with it off is 20 % above. Without a positive added time for off there is nothing
            // to divide by, and 0 is shown.
            const double onAboveOff = off.p50 > 0 ? on.p50 / off.p50 - 1 : 0;
            if (trips.frozenMeasured) {
                const Percentiles held = added(trips.frozen);
                std::printf("                                  %5.1f / %5.1f / %6.0f    %5.1f / %5.1f"
                            "                        (capture on, a stopped producer holds the lock)\n",
                            trips.frozen.p50, trips.frozen.p99, trips.frozen.max, held.p50, held.p99);
                if (!options.smoke) {
                    // The maximum is in µs, so it is divided by 1000 before it is held against the
                    // limit in ms. Both conditions must hold for "met".
                    std::printf("       lock held: added p50 %+.0f %% against capture on, longest %.1f ms; target "
                                "within %.0f %% and no wait for the lock (longest < %.0f ms): %s\n",
                                on.p50 > 0 ? (held.p50 / on.p50 - 1) * 100 : 0, trips.frozen.max / 1000,
                                kCaptureCostTarget * 100, kHeldLockLongestMs,
                                Verdict(held.p50 <= on.p50 * (1 + kCaptureCostTarget) &&
                                        trips.frozen.max / 1000 < kHeldLockLongestMs));
                }
            }
            if (!options.smoke) {
                std::printf("       target added <= %.0f / %.0f: %s / %s; capture on above off by %.0f %% at p50, "
                            "target <= %.0f %%: %s\n",
                            kAddedP50TargetUs, kAddedP99TargetUs, Verdict(on.p50 <= kAddedP50TargetUs),
                            Verdict(on.p99 <= kAddedP99TargetUs), onAboveOff * 100, kCaptureCostTarget * 100,
                            Verdict(onAboveOff <= kCaptureCostTarget));
            }
        }
    }

    if (options.Wants("udp") || options.Wants("tcp")) {
        std::printf("\nDAQ through the tap (16-byte DAQ packets, each in a frame of its own), median of the runs:\n");
    }
    // ReportFlows stands before ok in these calls, so every wanted flow is measured and printed
    // even after an earlier part has failed.
    if (options.Wants("udp")) ok = ReportFlows(drain, Transport::Udp, 1, options, true) && ok;
    // As slaves send DAQ when several packets are due at once.
    if (options.Wants("udp")) ok = ReportFlows(drain, Transport::Udp, kPackedPerDatagram, options, false) && ok;
    if (options.Wants("tcp")) ok = ReportFlows(drain, Transport::Tcp, 1, options, false) && ok;
    // Overflow markers are reported but do not fail the benchmark.
    if (drain.Overflows() != 0) {
        std::printf("  the consumer met %llu overflow markers\n", static_cast<unsigned long long>(drain.Overflows()));
    }
    if (!ok) std::printf("\ntamsel-tap-bench: FAILED: a packet was lost or reordered, or a tap did not end cleanly\n");
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tamsel::tapbench

// Exits with 0 when all went well, 1 when a check failed or an exception came up, such as a child
// process that did not start, and 2 for a bad option. An exception unwinds through Run, so the
// destructors kill children still running before the message is printed.
int main(int argc, char** argv) {
    tamsel::tapbench::Options options;
    if (!tamsel::tapbench::ParseOptions(argc, argv, &options)) return 2;
    try {
        return tamsel::tapbench::Run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tamsel-tap-bench: %s\n", error.what());
        return 1;
    }
}

// tamsel-monitor-bench: tamsel-monitor beside a bare GetXcpCommand loop.
//
//   tamsel-monitor-bench [--seconds=2] [--producers=1,4] [--formats=text,jsonl,csv,pcapng]
//                        [--bisect=4] [--start=250000] [--writer-records=2000000] [--quiet]
//                        [--no-retry] [--writers-only] [--rate=R [--runs=3]] [--smoke]
//
// It prints, side by side from one run: the highest paced rate of 64-byte DAQ
// records that the bare loop and the monitor (each format, to a tmpfs file and
// to /dev/null) drain with nothing refused; the writers' own speed, without
// the library; and the idle monitor's CPU share. It runs the test copy of the
// library and the test-bin monitor, on this build's own capture area.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capacity.h"
#include "support/argument_value.h"
#include "writer_speed.h"

namespace tamsel::bench::monitor {
namespace {

// Parse fills this over the defaults. If several mode switches are given, Main tests smoke first,
// then writersOnly, then fixedRate, and the first one set wins.
struct Options {
    double seconds = 2.0;
    std::vector<std::uint32_t> producers{1, 4};
    std::vector<std::string> formats{"text", "jsonl", "csv", "pcapng"};
    int bisect = 4;
    double start = 250000;
    std::uint64_t writerRecords = 2000000;
    bool verbose = true;
    bool smoke = false;
    bool writersOnly = false;
    double fixedRate = 0;  // > 0: runs at this rate only, --runs times each
    int runs = 3;
    bool retry = true;
};

// Cuts a comma-separated list and drops empty items, so "1,,4" gives the same two items as "1,4"
// and an empty string gives none.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> items;
    std::size_t from = 0;
    // The last item has no comma after it, so the end of the string stands in for one. For "1,4"
    // (size 3) the cuts are at 1 and 3, from goes 0, 2, 4, and 4 ends the loop.
    while (from <= list.size()) {
        std::size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        if (comma > from) items.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return items;
}

// Takes the arguments in turn; an option given twice keeps its last value. Returns false on an
// unknown argument, a producer count out of range or a run time that is not positive, and Main
// then prints the usage and returns 2.
bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* name, std::string* out) { return ArgumentValue(arg, name, out); };
        std::string v;
        if (value("--seconds", &v)) {
            o->seconds = std::atof(v.c_str());
        } else if (value("--producers", &v)) {
            o->producers.clear();
            for (const std::string& p : Split(v)) o->producers.push_back(static_cast<std::uint32_t>(std::atoi(p.c_str())));
        } else if (value("--formats", &v)) {
            o->formats = Split(v);
        } else if (value("--bisect", &v)) {
            o->bisect = std::atoi(v.c_str());
        } else if (value("--start", &v)) {
            o->start = std::atof(v.c_str());
        } else if (value("--writer-records", &v)) {
            o->writerRecords = std::strtoull(v.c_str(), nullptr, 10);
        } else if (arg == "--no-retry") {
            o->retry = false;
        } else if (arg == "--quiet") {
            o->verbose = false;
        } else if (value("--rate", &v)) {
            o->fixedRate = std::atof(v.c_str());
        } else if (value("--runs", &v)) {
            o->runs = std::atoi(v.c_str());
        } else if (arg == "--writers-only") {
            o->writersOnly = true;
        } else if (arg == "--smoke") {
            o->smoke = true;
        } else {
            std::fprintf(stderr, "tamsel-monitor-bench: unknown argument %s\n", arg.c_str());
            return false;
        }
    }
    // The counts went through atoi into an unsigned type, so text that is no number arrives here
    // as 0 and a negative number as a very large one; the range refuses both.
    for (const std::uint32_t p : o->producers) {
        if (p < 1 || p > 16) return false;
    }
    return o->seconds > 0;
}

// Any name other than the three compared here yields Text.
tools::OutputFormat FormatOf(const std::string& name) {
    if (name == "jsonl") return tools::OutputFormat::Jsonl;
    if (name == "csv") return tools::OutputFormat::Csv;
    if (name == "pcapng") return tools::OutputFormat::Pcapng;
    return tools::OutputFormat::Text;
}

// Shortens a rate for the tables: 1234567 becomes "1.23M" and 250000 becomes "250k". Below a
// million it rounds to whole thousands, so 400 shows as "0k".
std::string Rate(double perSecond) {
    char text[32];
    if (perSecond >= 1e6) {
        std::snprintf(text, sizeof text, "%.2fM", perSecond / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.0fk", perSecond / 1e3);
    }
    return text;
}

// The writers alone: records formatted per second.
bool ReportWriters(const Options& o) {
    // Cleared by any format that allocates, but the loops go on, so the table is complete before
    // the failure is printed. Main turns the result into the exit code.
    bool ok = true;
    std::printf("\nWriters alone (decode, unanswered watch, format, to /dev/null; best of 3):\n");
    std::printf("  %-8s %-12s %14s %12s %14s\n", "format", "records", "records/s", "bytes each", "allocs/record");
    for (const Workload workload : {Workload::Daq64, Workload::CommandMix}) {
        for (const std::string& format : o.formats) {
            const WriterSpeed speed = MeasureWriter(FormatOf(format), workload, o.writerRecords, o.smoke ? 1 : 3);
            std::printf("  %-8s %-12s %14s %12.1f %14.3g\n", format.c_str(), WorkloadName(workload),
                        Rate(speed.recordsPerSecond).c_str(), speed.bytesPerRecord, speed.allocationsPerRecord);
            if (speed.allocationsPerRecord > 0) ok = false;
        }
    }
    if (!ok) std::printf("  FAILED: a writer allocated while formatting\n");
    return ok;
}

// Lists the drains to compare: the bare loop, then two monitors per format, so the four default
// formats give 9 entries. Main takes entry 0 as the baseline of its ratios, so the bare loop has
// to stay first.
std::vector<Consumer> Consumers(const Options& o) {
    std::vector<Consumer> consumers;
    Consumer bare;
    bare.label = "bare GetXcpCommand loop";
    bare.bare = true;
    consumers.push_back(bare);
    // The process id keeps two benches that run at once from writing to the same file.
    const std::string tmpfs = "/dev/shm/tamsel-monitor-bench-" + std::to_string(::getpid());
    for (const std::string& format : o.formats) {
        for (const bool toFile : {true, false}) {
            Consumer monitor;
            monitor.format = format;
            monitor.output = toFile ? tmpfs + "." + format : "/dev/null";
            monitor.outputIsScratch = toFile;
            monitor.label = "monitor " + format + (toFile ? " > tmpfs" : " > /dev/null");
            consumers.push_back(monitor);
        }
    }
    return consumers;
}

// Returns 2 for bad arguments, 1 when a check failed and 0 otherwise. Each special mode returns
// from its own block; without one the full comparison runs: idle CPU, capacity search, table,
// writers.
int Main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fprintf(stderr, "usage: tamsel-monitor-bench [--seconds=S] [--producers=1,4] [--formats=...] "
                             "[--bisect=N] [--start=RATE] [--writer-records=N] [--no-retry] [--quiet] [--writers-only]\n"
                             "       [--rate=R [--runs=N]] [--smoke]\n");
        return 2;
    }
    bool ok = true;
    if (o.smoke) {
        // One short run of each consumer at a low rate, and the writers once:
        // everything accepted arrives, and no writer allocates.
        o.writerRecords = 20000;
        ok = ReportWriters(o) && ok;
        // Smoke runs use 0.2 s and two producers, whatever --seconds and --producers say.
        RunSettings settings{TAMSEL_BENCH_MONITOR_PATH, 0.2, 2};
        for (const Consumer& consumer : Consumers(o)) {
            const RunOutcome outcome = RunAtRate(consumer, settings, 20000);
            std::printf("  %-28s %s (%llu of %llu)\n", consumer.label.c_str(),
                        outcome.ran ? "all delivered" : outcome.why.c_str(),
                        static_cast<unsigned long long>(outcome.delivered),
                        static_cast<unsigned long long>(outcome.accepted));
            ok = outcome.ran && ok;
        }
        return ok ? 0 : 1;
    }

    if (o.writersOnly) return ReportWriters(o) ? 0 : 1;
    if (o.fixedRate > 0) {
        // Each consumer in turn, --runs rounds: what was refused at one rate.
        for (const std::uint32_t producers : o.producers) {
            const RunSettings settings{TAMSEL_BENCH_MONITOR_PATH, o.seconds, producers};
            // Each consumer runs once before any runs again, so a slow spell of the machine is
            // less likely to fall on all the runs of one consumer.
            for (int run = 0; run < o.runs; ++run) {
                for (const Consumer& consumer : Consumers(o)) {
                    const RunOutcome outcome = RunAtRate(consumer, settings, o.fixedRate);
                    std::printf("  %-28s P=%u %9.0f/s: %8llu refused, %5llu markers%s%s\n", consumer.label.c_str(),
                                producers, o.fixedRate, static_cast<unsigned long long>(outcome.refused),
                                static_cast<unsigned long long>(outcome.markers),
                                outcome.timesBufferFull > 0 ? ", buffer full" : "",
                                outcome.keptUp ? "" : ", producers fell behind");
                }
            }
        }
        // This mode only reports: refused records do not change the exit code.
        return 0;
    }
    std::printf("tamsel-monitor-bench: 64-byte DAQ records, %.1f s per run, paced; lossless = no producer call refused%s\n",
                o.seconds, o.retry ? " (a lossy rate is run twice)" : "");
    std::string why;
    const double idle = IdleMonitorCpuShare(TAMSEL_BENCH_MONITOR_PATH, 5.0, &why);
    const double napLoop = NapLoopCpuShare(5.0);
    // A negative share means that the measurement failed and why holds the reason. That does not
    // clear ok, and the capacity search still follows.
    if (idle < 0) {
        std::printf("idle monitor: %s\n", why.c_str());
    } else {
        std::printf("Idle monitor (5 s, nothing logged): %.2f %% of one core; a process that only sleeps 1 ms at "
                    "a time: %.2f %%\n",
                    100 * idle, 100 * napLoop);
    }

    // The same list serves every search and the table, so index c means one consumer throughout;
    // byProducers[p] must hold one Capacity per consumer in this order.
    const std::vector<Consumer> consumers = Consumers(o);
    std::vector<std::vector<Capacity>> byProducers;
    for (const std::uint32_t producers : o.producers) {
        RunSettings settings{TAMSEL_BENCH_MONITOR_PATH, o.seconds, producers, o.retry};
        if (o.verbose) std::fprintf(stderr, "searching, %u producer(s):\n", producers);
        byProducers.push_back(SearchCapacities(consumers, settings, o.start, o.bisect, o.verbose));
    }

    std::printf("\nLossless capacity (records/s; x = monitor / bare loop):\n");
    std::printf("  %-28s", "consumer");
    // A heading is 21 characters wide (2 + 14 + 3 + 2), the same as a cell below (2 + 19); change
    // both together.
    for (const std::uint32_t producers : o.producers) std::printf("  %14s P=%-2u", "", producers);
    std::printf("\n");
    for (std::size_t c = 0; c < consumers.size(); ++c) {
        std::printf("  %-28s", consumers[c].label.c_str());
        for (std::size_t p = 0; p < o.producers.size(); ++p) {
            const Capacity& capacity = byProducers[p][c];
            // The baseline comes from the same producer count, so a ratio does not mix columns.
            const double bare = byProducers[p][0].lossless;
            char cell[64];
            if (capacity.failed) {
                std::snprintf(cell, sizeof cell, "failed");
                ok = false;
            } else if (c == 0) {
                std::snprintf(cell, sizeof cell, "%s%s", capacity.producerBound ? ">=" : "", Rate(capacity.lossless).c_str());
            } else {
                // With the bare loop at 2000000 and a monitor at 1500000 the cell reads "1.50M
                // (0.75x)". A baseline of 0 gives 0.00x instead of a division by zero.
                std::snprintf(cell, sizeof cell, "%s%s (%.2fx)", capacity.producerBound ? ">=" : "",
                              Rate(capacity.lossless).c_str(), bare > 0 ? capacity.lossless / bare : 0);
            }
            std::printf("  %19s", cell);
        }
        std::printf("\n");
        for (std::size_t p = 0; p < o.producers.size(); ++p) {
            if (byProducers[p][c].failed) std::printf("    P=%u: %s\n", o.producers[p], byProducers[p][c].why.c_str());
        }
    }
    // ReportWriters stands before && because a failed search may have cleared ok already; the
    // other way round its table would then be skipped.
    ok = ReportWriters(o) && ok;
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tamsel::bench::monitor

int main(int argc, char** argv) { return tamsel::bench::monitor::Main(argc, argv); }

// tamsel-monitor-bench: tamsel-monitor beside a bare GetXcpCommand loop.
//
//   tamsel-monitor-bench [--seconds=2] [--producers=1,4] [--formats=text,jsonl,csv,pcapng]
//                        [--bisect=4] [--start=250000] [--writer-records=2000000] [--quiet]
//                        [--no-retry] [--writers-only] [--rate=R [--runs=3]] [--smoke]
//   tamsel-monitor-bench --burst [--rate=200000] [--seconds=1] [--producers=1,2,4]
//                        [--formats=pcapng] [--idle-seconds=5] [--smoke]
//   tamsel-monitor-bench --decoding [--seconds=2] [--producers=1] [--formats=text,jsonl] [--buffer=SIZE]
//
// It prints, side by side from one run: the highest paced rate of 64-byte DAQ
// records that the bare loop and the monitor (each format, to a scratch file
// in memory and to the null device) drain with nothing refused; the writers'
// own speed, without the library; and the idle monitor's CPU share.
//
// --decoding prints the monitor's lossless capacity for the same 64-byte DAQ
// records decoded by a configured layout (8 entries each) and of no known
// layout, side by side, and their ratio: decoding is the output thread's, and
// the drain keeps up as before. With --buffer as large as a run's records
// (e.g. 2G for 2 s), the output's speed no longer counts within a run: what is
// measured is what the drain carries, decoding or not.
//
// --burst prints what a DAQ burst into the monitor meets on this system, where
// the monitor runs (Windows and Wine too): how long its naps take, what a lock
// costs, the idle monitor's CPU (and the Wine server's), the most the
// producers can offer, and the burst itself (burst.h).
//
// It runs the test copy of the library and the test-bin monitor, on this
// build's own capture area.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_os.h"
#include "burst.h"
#include "capacity.h"
#include "idle_cpu.h"
#include "support/argument_value.h"
#include "support/paced_producers.h"
#include "writer_speed.h"

namespace tamsel::bench::monitor {
namespace {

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
    bool burst = false;
    bool decoding = false;
    std::string monitorBuffer;  // --decoding: the monitor's --buffer; empty: its default
    double idleSeconds = 5;
    bool secondsGiven = false, producersGiven = false, formatsGiven = false;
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

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* name, std::string* out) { return ArgumentValue(arg, name, out); };
        std::string v;
        if (value("--seconds", &v)) {
            o->seconds = std::atof(v.c_str());
            o->secondsGiven = true;
        } else if (value("--producers", &v)) {
            o->producersGiven = true;
            o->producers.clear();
            for (const std::string& p : Split(v)) o->producers.push_back(static_cast<std::uint32_t>(std::atoi(p.c_str())));
        } else if (value("--formats", &v)) {
            o->formats = Split(v);
            o->formatsGiven = true;
        } else if (arg == "--burst") {
            o->burst = true;
        } else if (arg == "--decoding") {
            o->decoding = true;
        } else if (value("--buffer", &v)) {
            o->monitorBuffer = v;
        } else if (value("--idle-seconds", &v)) {
            o->idleSeconds = std::atof(v.c_str());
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
    for (const std::uint32_t p : o->producers) {
        if (p < 1 || p > kMaxProducers) return false;
    }
    return o->seconds > 0 && !o->producers.empty() && !o->formats.empty();
}

tools::OutputFormat FormatOf(const std::string& name) {
    if (name == "jsonl") return tools::OutputFormat::Jsonl;
    if (name == "csv") return tools::OutputFormat::Csv;
    if (name == "pcapng") return tools::OutputFormat::Pcapng;
    if (name == "signals") return tools::OutputFormat::Signals;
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
    bool ok = true;
    std::printf("\nWriters alone (decode, unanswered watch, format, to %s; best of 3):\n", NullDevice());
    std::printf("  %-8s %-12s %14s %12s %14s\n", "format", "records", "records/s", "bytes each", "allocs/record");
    for (const Workload workload :
         {Workload::Daq64, Workload::Daq8Entries, Workload::Daq64Decoded, Workload::CommandMix}) {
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

std::vector<Consumer> Consumers(const Options& o) {
    std::vector<Consumer> consumers;
    Consumer bare;
    bare.label = "bare GetXcpCommand loop";
    bare.bare = true;
    consumers.push_back(bare);
    const std::string directory = ScratchDirectory();
    const std::string scratch = directory + "/tamsel-monitor-bench-" + std::to_string(NowNs());
    const std::string fileLabel = directory == "/dev/shm" ? "tmpfs" : "file";
    for (const std::string& format : o.formats) {
        for (const bool toFile : {true, false}) {
            Consumer monitor;
            monitor.format = format;
            monitor.output = toFile ? scratch + "." + format : NullDevice();
            monitor.outputIsScratch = toFile;
            monitor.label = "monitor " + format + " > " + (toFile ? fileLabel : std::string(NullDevice()));
            consumers.push_back(monitor);
        }
    }
    return consumers;
}

// Each format to the null device, its records decoded and not.
int Decoding(Options o) {
    if (!o.producersGiven) o.producers = {1};
    if (!o.formatsGiven) o.formats = {"text", "jsonl"};
    std::vector<Consumer> consumers;
    for (const std::string& format : o.formats) {
        for (const bool decoded : {false, true}) {
            Consumer monitor;
            monitor.format = format;
            monitor.output = NullDevice();
            monitor.daqLayout = decoded;
            if (!o.monitorBuffer.empty()) monitor.extraArgs = {"--buffer", o.monitorBuffer};
            monitor.label = "monitor " + format + (decoded ? " decoded" : " no layout");
            consumers.push_back(monitor);
        }
    }
    std::printf("tamsel-monitor-bench --decoding: 64-byte DAQ records to %s, %.1f s per run, paced, the monitor's "
                "buffer %s; lossless = no producer call refused\n",
                NullDevice(), o.seconds, o.monitorBuffer.empty() ? "as by default" : o.monitorBuffer.c_str());
    std::printf("  %-26s %9s %16s %16s %8s\n", "format", "producers", "no layout", "8 entries each", "ratio");
    bool ok = true;
    for (const std::uint32_t producers : o.producers) {
        RunSettings settings{TAMSEL_BENCH_MONITOR_PATH, o.seconds, producers, o.retry};
        if (o.verbose) std::fprintf(stderr, "searching, %u producer(s):\n", producers);
        const std::vector<Capacity> capacities = SearchCapacities(consumers, settings, o.start, o.bisect, o.verbose);
        for (std::size_t f = 0; f < o.formats.size(); ++f) {
            const Capacity& plain = capacities[2 * f];
            const Capacity& decoded = capacities[2 * f + 1];
            if (plain.failed || decoded.failed) {
                std::printf("  %-26s %9u failed: %s%s\n", o.formats[f].c_str(), producers, plain.why.c_str(),
                            decoded.why.c_str());
                ok = false;
                continue;
            }
            std::printf("  %-26s %9u %14s/s %14s/s %7.2fx\n", o.formats[f].c_str(), producers,
                        ((plain.producerBound ? ">=" : "") + Rate(plain.lossless)).c_str(),
                        ((decoded.producerBound ? ">=" : "") + Rate(decoded.lossless)).c_str(),
                        plain.lossless > 0 ? decoded.lossless / plain.lossless : 0);
        }
    }
    return ok ? 0 : 1;
}

int Burst(const Options& o) {
    BurstSettings settings;
    settings.monitorPath = TAMSEL_BENCH_MONITOR_PATH;
    if (o.fixedRate > 0) settings.rate = o.fixedRate;
    if (o.secondsGiven) settings.seconds = o.seconds;
    if (o.producersGiven) settings.producers = o.producers;
    if (o.formatsGiven) settings.format = o.formats.front();
    settings.idleSeconds = o.idleSeconds;
    if (o.smoke) {
        // Every part once, at a tiny size: each figure can be had, and every
        // record accepted is written. Nothing about time.
        settings.rate = 5000;
        settings.seconds = 0.3;
        settings.producers = {1};
        settings.idleSeconds = 0.3;
        settings.naps = 5;
        settings.lockPairs = 1000;
        settings.smoke = true;
    }
    return RunBurstReport(settings) ? 0 : 1;
}

int Main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fprintf(stderr, "usage: tamsel-monitor-bench [--seconds=S] [--producers=1,4] [--formats=...] "
                             "[--bisect=N] [--start=RATE] [--writer-records=N] [--no-retry] [--quiet] [--writers-only]\n"
                             "       [--rate=R [--runs=N]] [--idle-seconds=S] [--smoke]\n"
                             "       tamsel-monitor-bench --burst [--rate=R] [--seconds=S] [--producers=1,2,4] "
                             "[--formats=FORMAT] [--idle-seconds=S] [--smoke]\n"
                             "       tamsel-monitor-bench --decoding [--seconds=S] [--producers=1] [--formats=text,jsonl] [--buffer=SIZE]\n");
        return 2;
    }
    if (o.burst) return Burst(o);
    if (o.decoding) return Decoding(o);
    bool ok = true;
    if (o.smoke) {
        // One short run of each consumer at a low rate, and the writers once:
        // everything accepted arrives, and no writer allocates.
        o.writerRecords = 20000;
        ok = ReportWriters(o) && ok;
        RunSettings settings{TAMSEL_BENCH_MONITOR_PATH, 0.2, 2};
        std::vector<Consumer> consumers = Consumers(o);
        Consumer decoded;
        decoded.format = "jsonl";
        decoded.output = NullDevice();
        decoded.daqLayout = true;
        decoded.label = "monitor jsonl decoded > null";
        consumers.push_back(decoded);
        for (const Consumer& consumer : consumers) {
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
        return 0;
    }
    std::printf("tamsel-monitor-bench: 64-byte DAQ records, %.1f s per run, paced; lossless = no producer call refused%s\n",
                o.seconds, o.retry ? " (a lossy rate is run twice)" : "");
    const IdleShares idle = IdleMonitorShares(TAMSEL_BENCH_MONITOR_PATH, o.idleSeconds);
    const IdleShares napLoop = NapLoopShares(o.idleSeconds);
    if (!idle.process || !napLoop.process) {
        std::printf("idle monitor: %s%s\n", idle.why.c_str(), napLoop.why.c_str());
    } else {
        std::printf("Idle monitor (%.0f s, nothing logged): %.2f %% of one core; a process that only naps 1 ms at "
                    "a time: %.2f %%\n",
                    o.idleSeconds, 100 * *idle.process, 100 * *napLoop.process);
    }

    const std::vector<Consumer> consumers = Consumers(o);
    std::vector<std::vector<Capacity>> byProducers;
    for (const std::uint32_t producers : o.producers) {
        RunSettings settings{TAMSEL_BENCH_MONITOR_PATH, o.seconds, producers, o.retry};
        if (o.verbose) std::fprintf(stderr, "searching, %u producer(s):\n", producers);
        byProducers.push_back(SearchCapacities(consumers, settings, o.start, o.bisect, o.verbose));
    }

    std::printf("\nLossless capacity (records/s; x = monitor / bare loop):\n");
    std::printf("  %-28s", "consumer");
    for (const std::uint32_t producers : o.producers) std::printf("  %14s P=%-2u", "", producers);
    std::printf("\n");
    for (std::size_t c = 0; c < consumers.size(); ++c) {
        std::printf("  %-28s", consumers[c].label.c_str());
        for (std::size_t p = 0; p < o.producers.size(); ++p) {
            const Capacity& capacity = byProducers[p][c];
            const double bare = byProducers[p][0].lossless;
            char cell[64];
            if (capacity.failed) {
                std::snprintf(cell, sizeof cell, "failed");
                ok = false;
            } else if (c == 0) {
                std::snprintf(cell, sizeof cell, "%s%s", capacity.producerBound ? ">=" : "", Rate(capacity.lossless).c_str());
            } else {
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
    ok = ReportWriters(o) && ok;
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace tamsel::bench::monitor

int main(int argc, char** argv) {
    // This program again, as one of the processes of a run.
    if (const auto code = tamsel::bench::RunPacedProducerRole(argc, argv)) return *code;
    if (const auto code = tamsel::bench::monitor::RunBareConsumerRole(argc, argv)) return *code;
    if (const auto code = tamsel::bench::monitor::RunNapLoopRole(argc, argv)) return *code;
    return tamsel::bench::monitor::Main(argc, argv);
}

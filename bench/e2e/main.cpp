// tamsel-bench: the capture area end to end across processes, side by side with
// the queues a user would pick instead. It re-runs its own executable as the
// producer and consumer processes of each run.
//
//   tamsel-bench [--producers=1,4,16] [--payloads=16,64,mix] [--transports=tamsel,boost,posix]
//                [--modes=saturated,paced,ladder] [--seconds=2] [--bisect=4] [--repeat=1]
//                [--consumer=monitor,poll,nap] [--consumer-idle-us=0] [--take-waits] [--json=FILE] [--smoke]
//                [--ladder-repeat=5] [--ladder-start=100000] [--ladder-factor=1.41]
//                [--ladder-top=64000000] [--pacing-step-us=500]
// --repeat=N runs every saturated configuration N times, round robin over all of
// them so that a noisy moment of the machine spreads over all alike, and reports
// the middle run by delivered records (and every run's figure).
// --modes=ladder measures lossless capacity as a ladder (ladder.h), the first
// payload only, the transports side by side (tamsel and boost unless
// --transports says otherwise), each step --seconds long; ours once for each
// --consumer wait (as tamsel-monitor waits, and polling, unless told).
// --consumer: how our consumer waits on an empty ring (as tamsel-monitor, poll
// without pause, nap --consumer-idle-us each time); the saturated and paced
// modes use the first (they poll unless told). --consumer-idle-us=U alone: nap.
// --take-waits: our consumer times every take, and the report says how long a
// take waited behind the producers (p50, p99, p99.99, the longest). The clock
// reads cost the consumer some 15 % of its rate: not a run for the headline
// figures.
//   tamsel-bench --probe-calls=N
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/control_block.h"
#include "e2e/ladder.h"
#include "e2e/os.h"
#include "e2e/probe.h"
#include "e2e/report.h"
#include "e2e/roles.h"
#include "e2e/runner.h"
#include "e2e/transport.h"
#include "e2e/workload.h"
#include "pipeline/empty_ring_wait.h"
#include "support/alloc_counter.h"

namespace tamsel::bench {
namespace {

struct Options {
    std::vector<std::uint32_t> producers{1, 4, 16};
    std::vector<PayloadKind> payloads{PayloadKind::Fixed64, PayloadKind::Fixed16, PayloadKind::XcpMix};
    std::vector<TransportKind> transports{TransportKind::Tamsel, TransportKind::BoostQueue, TransportKind::PosixQueue};
    bool transportsGiven = false;
    bool saturated = true;
    bool paced = true;
    bool ladder = false;
    int ladderRepeat = 5;
    double ladderStart = 100000;
    double ladderFactor = 1.41;
    double ladderTop = 64e6;
    double pacingStepUs = 500;
    double seconds = 2.0;
    int bisect = 4;
    int repeat = 1;
    double consumerIdleUs = 0;
    bool timeTakes = false;
    std::vector<ConsumerWait> consumerWaits{ConsumerWait::AsMonitor, ConsumerWait::Polls};
    // Set only by --consumer. The default list starts with AsMonitor, yet the saturated and paced
    // modes must poll unless told otherwise, so configFor may look at consumerWaits only when this
    // is true.
    bool consumerGiven = false;
    bool smoke = false;
    std::string json;
    // Child roles.
    std::string role, control;
    std::uint32_t index = 0;
    // Negative means no probe was asked for. Zero is a valid count, used as the baseline run for a
    // tracing tool, so main tests for >= 0.
    long long probeCalls = -1;
};

// Splits at commas and drops empty items: "1,,4," gives "1" and "4", and an empty string gives an
// empty list. After the last item comma equals the size, so start becomes size + 1 and the loop
// ends.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name, std::string* out) {
            std::string prefix = std::string(name) + "=";
            if (arg.rfind(prefix, 0) != 0) return false;
            *out = arg.substr(prefix.size());
            return true;
        };
        std::string v;
        if (value("--role", &o->role)) continue;
        if (value("--control", &o->control)) continue;
        if (value("--index", &v)) {
            o->index = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (value("--producers", &v)) {
            o->producers.clear();
            for (auto& p : Split(v)) {
                auto n = std::strtoul(p.c_str(), nullptr, 10);
                if (n < 1 || n > MaxProducers) return false;
                o->producers.push_back(static_cast<std::uint32_t>(n));
            }
        } else if (value("--payloads", &v)) {
            o->payloads.clear();
            for (auto& p : Split(v)) {
                if (p == "16") o->payloads.push_back(PayloadKind::Fixed16);
                else if (p == "64") o->payloads.push_back(PayloadKind::Fixed64);
                else if (p == "mix") o->payloads.push_back(PayloadKind::XcpMix);
                else return false;
            }
        } else if (value("--transports", &v)) {
            o->transportsGiven = true;
            o->transports.clear();
            for (auto& p : Split(v)) {
                if (p == "tamsel") o->transports.push_back(TransportKind::Tamsel);
                else if (p == "boost") o->transports.push_back(TransportKind::BoostQueue);
                else if (p == "posix") o->transports.push_back(TransportKind::PosixQueue);
                else return false;
            }
        } else if (value("--modes", &v)) {
            o->saturated = o->paced = o->ladder = false;
            for (auto& p : Split(v)) {
                if (p == "saturated") o->saturated = true;
                else if (p == "paced") o->paced = true;
                else if (p == "ladder") o->ladder = true;
                else return false;
            }
        } else if (value("--ladder-repeat", &v)) {
            o->ladderRepeat = std::atoi(v.c_str());
            if (o->ladderRepeat < 1) return false;
        } else if (value("--ladder-start", &v)) {
            o->ladderStart = std::atof(v.c_str());
            if (o->ladderStart < 1) return false;
        } else if (value("--ladder-top", &v)) {
            o->ladderTop = std::atof(v.c_str());
            if (o->ladderTop < 1) return false;
        } else if (value("--ladder-factor", &v)) {
            o->ladderFactor = std::atof(v.c_str());
            if (o->ladderFactor <= 1.01) return false;
        } else if (value("--pacing-step-us", &v)) {
            o->pacingStepUs = std::atof(v.c_str());
            if (o->pacingStepUs < 1) return false;
        } else if (value("--seconds", &v)) {
            o->seconds = std::atof(v.c_str());
            if (o->seconds <= 0) return false;
        } else if (value("--bisect", &v)) {
            o->bisect = std::atoi(v.c_str());
        } else if (value("--repeat", &v)) {
            o->repeat = std::atoi(v.c_str());
            if (o->repeat < 1) return false;
        } else if (value("--consumer", &v)) {
            o->consumerGiven = true;
            o->consumerWaits.clear();
            for (auto& p : Split(v)) {
                if (p == "monitor") o->consumerWaits.push_back(ConsumerWait::AsMonitor);
                else if (p == "poll") o->consumerWaits.push_back(ConsumerWait::Polls);
                else if (p == "nap") o->consumerWaits.push_back(ConsumerWait::FixedNap);
                else return false;
            }
            if (o->consumerWaits.empty()) return false;
        } else if (value("--consumer-idle-us", &v)) {
            o->consumerIdleUs = std::atof(v.c_str());
        } else if (value("--json", &v)) {
            o->json = v;
        } else if (value("--probe-calls", &v)) {
            o->probeCalls = std::atoll(v.c_str());
        } else if (arg == "--take-waits") {
            o->timeTakes = true;
        } else if (arg == "--smoke") {
            o->smoke = true;
        } else {
            return false;
        }
    }
    return true;
}

// Body of a spawned child. The result becomes the process exit code, and 10, 11 and 12 tell apart
// a block that could not be opened, an index out of range and an unknown role.
int RunChild(const Options& o) {
    SharedBlock block;
    if (!OpenSharedBlock(o.control, sizeof(ControlBlock), &block)) return 10;
    auto* control = static_cast<ControlBlock*>(block.memory);
    if (o.role == "producer") {
        // The config is read straight from shared memory, so the coordinator must have filled it
        // in before it starts the child.
        if (o.index >= control->config.producers) return 11;
        return RunProducer(control, o.index);
    }
    if (o.role == "consumer") return RunConsumer(control);
    return 12;
}

// The fixed nap: as asked, or the monitor's first nap.
std::uint64_t ConsumerNapNs(const Options& o) {
    // Microseconds become nanoseconds: 2.5 gives 2500. Zero or a negative value counts as not
    // asked for and takes the monitor's first nap.
    return o.consumerIdleUs > 0 ? static_cast<std::uint64_t>(o.consumerIdleUs * 1000)
                                : static_cast<std::uint64_t>(tools::EmptyRingWait::kFirstNapNs);
}

// Climbs the ladders and prints them; returns the number that failed.
int RunLadders(const Options& o) {
    LadderPlan plan;
    plan.producers = o.producers;
    plan.payload = o.payloads.front();
    const std::vector<TransportKind> transports =
        o.transportsGiven ? o.transports : std::vector<TransportKind>{TransportKind::Tamsel, TransportKind::BoostQueue};
    for (TransportKind t : transports) {
        if (t != TransportKind::Tamsel) {
            // The wait options apply to our consumer only; any other transport enters once, with a
            // polling consumer.
            plan.contenders.push_back({t, ConsumerWait::Polls});
        } else if (o.consumerIdleUs > 0 && !o.consumerGiven) {
            // An idle time given alone means a single napping ladder. Together with --consumer the
            // list decides which waits are climbed, and the idle time only sets how long a nap
            // lasts.
            plan.contenders.push_back({t, ConsumerWait::FixedNap});
        } else {
            // One contender per wait, so with the defaults ours enters twice, as the monitor waits
            // and polling, beside one for boost.
            for (ConsumerWait wait : o.consumerWaits) plan.contenders.push_back({t, wait});
        }
    }
    plan.startPerSecond = o.ladderStart;
    plan.factor = o.ladderFactor;
    // In a smoke run the ceiling equals the starting rate, which holds the ladder to its first
    // step.
    plan.ceilingPerSecond = o.smoke ? o.ladderStart : o.ladderTop;
    plan.pacingStepNs = static_cast<std::uint64_t>(o.pacingStepUs * 1000);
    plan.durationNs = static_cast<std::uint64_t>(o.seconds * 1e9);
    plan.repeats = o.ladderRepeat;
    plan.judge = !o.smoke;
    plan.consumerIdleNs = ConsumerNapNs(o);
    const LadderResults results = ClimbLadders(plan);
    PrintLadders(stdout, plan, results);
    const int failures = LadderFailures(results);
    // The verdict is printed here only when the ladder is the sole mode. Otherwise main adds the
    // returned count to its own failures and prints one verdict for everything.
    if (o.ladder && !o.saturated && !o.paced) {
        if (failures) std::printf("\n%d ladder(s) FAILED: records lost, garbled or a process failed\n", failures);
        else std::printf("\nevery accepted record was delivered, whole and in order\n");
    }
    return failures;
}

// Matches names without regard to ASCII case. The /dev/shm/ filter matters on Linux because the
// benchmark's own control block also has "tamsel" in its name, but as a memfd it is listed under
// /memfd: and so stays out. On Windows the list is empty.
std::vector<std::string> LibraryMappings() {
    // The library's shared objects; its code and the benchmark's own memory are not counted.
    std::vector<std::string> shared;
    for (auto& m : MappingsNamed("/dev/shm/")) {
        std::string lower;
        for (char c : m) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower.find("tamsel") != std::string::npos) shared.push_back(m);
    }
    return shared;
}

}  // namespace
}  // namespace tamsel::bench

int main(int argc, char** argv) {
    using namespace tamsel::bench;
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: tamsel-bench [--producers=1,4,16] [--payloads=16,64,mix] "
                     "[--transports=tamsel,boost,posix] [--modes=saturated,paced,ladder] [--seconds=S] "
                     "[--bisect=N] [--repeat=N] [--consumer=monitor,poll,nap] [--consumer-idle-us=U] [--take-waits] [--json=FILE] "
                     "[--smoke] "
                     "[--ladder-repeat=N] [--ladder-start=R] [--ladder-factor=F] [--ladder-top=R] [--pacing-step-us=U] "
                     "| --probe-calls=N\n");
        return 2;
    }
    PrepareProcess();
    if (!o.role.empty()) return RunChild(o);
    if (o.probeCalls >= 0) return ProbeCalls(static_cast<std::uint64_t>(o.probeCalls));

    if (o.smoke) {
        // Every transport, payload and mode once, briefly: proves the harness and the
        // library carry every record that was accepted. Figures mean nothing here.
        o.producers = {1, 4};
        o.seconds = 0.2;
        o.bisect = 0;
        o.ladder = true;  // one step of it
        o.ladderRepeat = 1;
        o.ladderStart = 20000;
    }
    // A mode of its own: the measurement that stands for lossless capacity.
    if (o.ladder && !o.saturated && !o.paced) return RunLadders(o) ? 1 : 0;
    RunSummary summary;
    summary.secondsPerRun = o.seconds;
    summary.allocationScope = AllocationCountScope();
    summary.machine = "tamsel-bench on " + std::to_string(CpuCount()) + " cores, " + CpuModel();
    summary.libraryMappings = LibraryMappings();
    const auto duration = static_cast<std::uint64_t>(o.seconds * 1e9);

    auto configFor = [&](PayloadKind payload, std::uint32_t producers, TransportKind transport) {
        RunConfig config{};
        config.transport = transport;
        config.payload = payload;
        config.producers = producers;
        config.durationNs = duration;
        config.consumerIdleNs = ConsumerNapNs(o);
        config.timeTakes = o.timeTakes ? 1 : 0;
        config.consumerWait = o.consumerGiven        ? o.consumerWaits.front()
                              : o.consumerIdleUs > 0 ? ConsumerWait::FixedNap
                                                     : ConsumerWait::Polls;
        return config;
    };
    int failures = 0;
    for (PayloadKind payload : o.payloads) {
        for (std::uint32_t producers : o.producers) {
            for (TransportKind transport : o.transports) {
                Measurement m;
                m.payload = payload;
                m.producers = producers;
                m.transport = transport;
                summary.measurements.push_back(m);
            }
        }
    }
    if (o.saturated) {
        // Round robin: every configuration once, then again.
        std::vector<std::vector<RunResult>> runs(summary.measurements.size());
        for (int round = 0; round < o.repeat; ++round) {
            for (std::size_t i = 0; i < summary.measurements.size(); ++i) {
                const Measurement& m = summary.measurements[i];
                RunConfig config = configFor(m.payload, m.producers, m.transport);
                config.mode = Mode::Saturated;
                runs[i].push_back(RunOnce(config));
                failures += runs[i].back().failed;
            }
        }
        for (std::size_t i = 0; i < summary.measurements.size(); ++i) {
            std::vector<RunResult>& r = runs[i];
            std::sort(r.begin(), r.end(), [](const RunResult& a, const RunResult& b) {
                return a.DeliveredPerSecond() < b.DeliveredPerSecond();
            });
            Measurement& m = summary.measurements[i];
            m.hasSaturated = true;
            m.saturated = r[r.size() / 2];
            for (const RunResult& each : r) m.saturatedRates.push_back(each.DeliveredPerSecond());
        }
    }
    for (Measurement& m : summary.measurements) {
        RunConfig config = configFor(m.payload, m.producers, m.transport);
        double start = 20000;
        // Start the search well below what saturation delivered.
        if (m.hasSaturated && m.saturated.ran && !m.saturated.failed && m.saturated.DeliveredPerSecond() > 0)
            start = std::max(1000.0, m.saturated.DeliveredPerSecond() / 16);
        if (o.paced) {
            m.hasCapacity = true;
            // The smoke run offers one low rate only.
            double ceiling = o.smoke ? start : 1e9;
            m.capacity = SearchCapacity(config, start, o.bisect, ceiling);
            failures += m.capacity.failed;
        }
        std::fprintf(stderr, "  %s, P=%u, %s: done\n", PayloadName(m.payload), m.producers,
                     TransportName(m.transport));
    }
    PrintTables(stdout, summary);
    if (!o.smoke) PrintTargets(stdout, summary);
    if (o.ladder) failures += RunLadders(o);
    if (!o.json.empty() && !WriteJson(o.json, summary)) {
        std::fprintf(stderr, "could not write %s\n", o.json.c_str());
        return 1;
    }
    if (failures) std::printf("\n%d run(s) FAILED: records lost, garbled or a process failed\n", failures);
    else std::printf("\nevery accepted record was delivered, whole and in order\n");
    return failures ? 1 : 0;
}

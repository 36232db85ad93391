#include "e2e/runner.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "e2e/os.h"
#include "e2e/transport.h"

namespace tamsel::bench {
namespace {

constexpr std::uint64_t ReadyTimeoutNs = 60ull * 1000000000ull;
// The children start together a little after the last one said it is ready.
constexpr std::uint64_t StartDelayNs = 20000000;

void Aggregate(const ControlBlock& control, RunResult* result) {
    const RunConfig& config = control.config;
    std::uint64_t cpuUser = 0, cpuSystem = 0, switches = 0, longest = 0, behind = 0;
    for (std::uint32_t i = 0; i < config.producers; ++i) {
        const ProducerReport& p = control.producer[i];
        if (p.status != 0) {
            result->failed = true;
            result->why = "a producer failed (status " + std::to_string(p.status) + ")";
        }
        result->calls += p.calls;
        result->accepted += p.accepted;
        result->refused += p.refused;
        result->allocations += p.allocations;
        result->callLatency.Merge(p.callLatency);
        cpuUser += p.cpuUserNs;
        cpuSystem += p.cpuSystemNs;
        switches += p.voluntarySwitches;
        if (p.activeNs > longest) longest = p.activeNs;
        if (p.behindNs > behind) behind = p.behindNs;
    }
    const ConsumerReport& c = control.consumer;
    if (c.status != 0) {
        result->failed = true;
        result->why = "the consumer failed (status " + std::to_string(c.status) + ")";
    }
    result->delivered = c.delivered;
    result->markers = c.markers;
    result->outOfOrder = c.outOfOrder;
    result->malformed = c.malformed;
    result->allocations += c.allocations;
    result->logToTake = c.logToTake;
    result->takeWait = c.takeWait;
    cpuUser += c.cpuUserNs;
    cpuSystem += c.cpuSystemNs;
    switches += c.voluntarySwitches;
    result->lost = result->accepted > result->delivered ? result->accepted - result->delivered : 0;
    if (result->lost || result->outOfOrder || result->malformed || result->delivered > result->accepted) {
        result->failed = true;
        if (result->why.empty()) result->why = "records lost, garbled or out of order";
    }
    result->seconds = static_cast<double>(longest) / 1e9;
    result->offeredPerSecond = result->seconds > 0 ? static_cast<double>(result->calls) / result->seconds : 0;
    // A producer that ends more than 5 % of the run behind its schedule did not
    // offer the rate asked for.
    result->keptUp = config.mode != Mode::Paced || behind * 20 < config.durationNs;
    double records = result->delivered ? static_cast<double>(result->delivered) : 1.0;
    result->cpuUserNsPerRecord = static_cast<double>(cpuUser) / records;
    result->cpuSystemNsPerRecord = static_cast<double>(cpuSystem) / records;
    result->switchesPerRecord = static_cast<double>(switches) / records;
}

}  // namespace

RunResult RunOnce(RunConfig config) {
    RunResult result;
    if (!PrepareTransport(&config, &result.why)) {
        result.config = config;
        return result;
    }
    result.config = config;
    result.ran = true;

    SharedBlock block;
    if (!CreateSharedBlock(sizeof(ControlBlock), &block)) {
        result.failed = true;
        result.why = "no shared control block";
        FinishTransport(config);
        return result;
    }
    auto* control = new (block.memory) ControlBlock{};
    control->config = config;

    std::vector<ChildId> children;
    auto spawn = [&](std::vector<std::string> args) {
        args.push_back("--control=" + block.token);
        ChildId child = SpawnSelf(args);
        if (child < 0) {
            result.failed = true;
            result.why = "could not start a child process";
        } else {
            children.push_back(child);
        }
    };
    spawn({"--role=consumer"});
    for (std::uint32_t i = 0; i < config.producers; ++i) spawn({"--role=producer", "--index=" + std::to_string(i)});

    std::uint64_t giveUp = NowNs() + ReadyTimeoutNs;
    while (!result.failed && control->ready.load(std::memory_order_acquire) < config.producers + 1) {
        if (NowNs() > giveUp) {
            result.failed = true;
            result.why = "children did not get ready";
            break;
        }
        SleepUntilNs(NowNs() + 1000000);
    }
    // Every child has opened the transport: its names can go now, so that a run
    // that is killed leaves no queue behind.
    FinishTransport(config);
    if (result.failed) {
        control->abort.store(1);
    } else {
        control->startNs.store(NowNs() + StartDelayNs, std::memory_order_release);
    }
    for (ChildId child : children) {
        if (WaitChild(child) != 0 && !result.failed) {
            result.failed = true;
            result.why = "a child process failed";
        }
    }
    if (!result.failed || control->ready.load() == config.producers + 1) Aggregate(*control, &result);
    control->~ControlBlock();
    ReleaseSharedBlock(&block, sizeof(ControlBlock));
    FinishTransport(config);
    return result;
}

CapacityResult SearchCapacity(RunConfig config, double start, int bisectSteps, double ceiling) {
    CapacityResult capacity;
    config.mode = Mode::Paced;
    auto lossless = [&](double rate, bool* keptUp) {
        config.offeredPerSecond = rate;
        RunResult run = RunOnce(config);
        ++capacity.runs;
        capacity.ran = run.ran;
        if (!run.ran) {
            capacity.why = run.why;
            return false;
        }
        if (run.failed) {
            capacity.failed = true;
            capacity.why = run.why;
        }
        // Not held, yet nothing refused: the producers, not the transport, gave out.
        *keptUp = run.keptUp || run.refused != 0 || run.markers != 0;
        bool ok = !run.failed && run.refused == 0 && run.markers == 0 && run.keptUp;
        if (ok) capacity.atCapacity = run;
        return ok;
    };
    double good = 0, bad = 0, rate = start;
    for (;;) {
        bool keptUp = true;
        if (lossless(rate, &keptUp)) {
            good = rate;
            if (rate * 2 > ceiling) {
                capacity.producerBound = true;
                break;
            }
            rate *= 2;
            continue;
        }
        if (!capacity.ran || capacity.failed) return capacity;
        if (!keptUp) capacity.producerBound = true;
        bad = rate;
        if (good > 0 || rate < 200) break;
        rate /= 4;  // refused from the start: look further down first
    }
    for (int i = 0; bad > 0 && i < bisectSteps && (bad - good) > good * 0.04; ++i) {
        double mid = good > 0 ? (good + bad) / 2 : bad / 2;
        bool keptUp = true;
        if (lossless(mid, &keptUp)) {
            good = mid;
        } else {
            if (capacity.failed) return capacity;
            if (!keptUp) capacity.producerBound = true;
            bad = mid;
        }
    }
    capacity.lossless = good;
    return capacity;
}

}  // namespace tamsel::bench

#include "capacity.h"

#include <tamsel.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <regex>

#include "bench_os.h"
#include "daq_layouts.h"
#include "os/os.h"
#include "support/paced_producers.h"
#include "support/tool_process.h"

namespace tamsel::bench::monitor {
namespace {

using tools::test::ToolProcess;

constexpr std::chrono::seconds kChildTimeout{120};
constexpr std::uint64_t kChildTimeoutNs = 120000000000ull;
constexpr const char* kBareFlag = "--bare-consumer=";

// The bare consumer's own counts, shared with the benchmark.
struct BareShared {
    std::atomic<int> ready{0};
    std::atomic<int> stop{0};
    std::atomic<int> finished{0};
    std::uint64_t taken = 0;
    std::uint64_t markers = 0;
};

void BareConsumer(BareShared* shared) {
    ClearBuffer();
    CaptureOptions(1, 1, 1, 0);
    static std::uint8_t payload[65535];
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t timestamp = 0;
    std::uint64_t taken = 0, markers = 0;
    shared->ready.store(1);
    // Nothing but the take, until told to stop and the ring is empty.
    for (;;) {
        const std::int32_t result = GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp);
        if (result > 0) {
            ++taken;
        } else if (result < 0) {
            ++markers;
        } else if (shared->stop.load(std::memory_order_relaxed) != 0) {
            break;
        }
    }
    CaptureOptions(0, 1, 1, 0);
    shared->taken = taken;
    shared->markers = markers;
    shared->finished.store(1, std::memory_order_release);
}

// Waits until `flag` turns 1, at most the children's time-out.
bool WaitForFlag(const std::atomic<int>& flag) {
    const std::uint64_t deadline = NowNs() + kChildTimeoutNs;
    while (flag.load(std::memory_order_acquire) == 0) {
        if (NowNs() > deadline) return false;
        SleepUntilNs(NowNs() + 100000);
    }
    return true;
}

std::vector<std::string> MonitorArgs(const std::string& monitorPath, const Consumer& consumer) {
    std::vector<std::string> args = {monitorPath, "--clear", "--daq",  "--quiet", "--format",
                                     consumer.format, "--output", consumer.output};
    args.insert(args.end(), consumer.extraArgs.begin(), consumer.extraArgs.end());
    return args;
}

// The Wine server's CPU so far, where there is one to read.
std::optional<std::uint64_t> ServerCpuNs() {
    std::string how;
    return WineServerCpuNs(&how);
}

}  // namespace

std::optional<int> RunBareConsumerRole(int argc, char** argv) {
    if (argc < 2 || std::strncmp(argv[1], kBareFlag, std::strlen(kBareFlag)) != 0) return std::nullopt;
    PrepareProcess();
    SharedBlock block;
    if (!OpenSharedBlock(argv[1] + std::strlen(kBareFlag), sizeof(BareShared), &block)) return 1;
    BareConsumer(static_cast<BareShared*>(block.memory));
    ReleaseSharedBlock(&block, sizeof(BareShared));
    return 0;
}

RunOutcome RunAtRate(const Consumer& consumer, const RunSettings& settings, double rate) {
    RunOutcome outcome;
    SharedBlock block;
    if (!CreateSharedBlock(sizeof(BareShared), &block)) {
        outcome.why = "no memory to share with the bare consumer";
        return outcome;
    }
    BareShared* shared = new (block.memory) BareShared();
    struct Release {
        SharedBlock& block;
        ~Release() { ReleaseSharedBlock(&block, sizeof(BareShared)); }
    } release{block};

    ChildId bare = -1;
    std::unique_ptr<ToolProcess> monitor;
    if (consumer.bare) {
        bare = SpawnSelf({kBareFlag + block.token});
        if (bare == -1 || !WaitForFlag(shared->ready)) {
            if (bare != -1) KillChild(bare);
            outcome.why = "the bare consumer did not start";
            return outcome;
        }
    } else {
        monitor = ToolProcess::Start(MonitorArgs(settings.monitorPath, consumer));
        if (!monitor->Started() || !monitor->WaitForStderrLine("tamsel-monitor: capture on")) {
            outcome.why = "the monitor did not start: " + monitor->StderrSoFar();
            return outcome;
        }
    }

    // The configuration, before the producers' records: not counted among them.
    std::uint64_t configuration = 0;
    if (consumer.daqLayout) {
        for (const LoggedPacket& packet : SixtyFourByteLayout(kMaxProducers)) {
            configuration += AddXcpCommand(packet.bytes.data(), static_cast<std::uint16_t>(packet.bytes.size()),
                                           packet.type) ? 1 : 0;
        }
    }

    PacedProducers producers(settings.producers, rate, settings.seconds);
    bool ok = producers.Ready();
    const std::optional<std::uint64_t> serverBefore = ServerCpuNs();
    const std::uint64_t before = NowNs();
    producers.Start();
    PacedOutcome paced;
    ok = producers.Wait(&paced) && ok;
    const std::optional<std::uint64_t> serverAfter = ServerCpuNs();
    if (serverBefore && serverAfter) {
        outcome.serverShare = static_cast<double>(*serverAfter - *serverBefore) / static_cast<double>(NowNs() - before);
    }

    if (consumer.bare) {
        shared->stop = 1;
        if (!WaitForFlag(shared->finished)) {
            KillChild(bare);
            ok = false;
        }
        ok = WaitChild(bare) == 0 && ok;
        outcome.delivered = shared->taken;
        outcome.markers = shared->markers;
    } else {
        monitor->Signal(SIGINT);
        ok = monitor->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kChildTimeout)) == 0 && ok;
        std::smatch m;
        const std::string& text = monitor->StderrSoFar();
        if (std::regex_search(text, m, std::regex(R"(tamsel-monitor: (\d+) records in .* (\d+) overflow run)"))) {
            outcome.delivered = std::stoull(m[1]) - configuration;
            outcome.markers = std::stoull(m[2]);
            if (std::regex_search(text, m, std::regex(R"(the buffer filled up (\d+) time)"))) {
                outcome.timesBufferFull = std::stoull(m[1]);
            }
        } else {
            ok = false;
            outcome.why = "no summary from the monitor: " + text;
        }
        if (consumer.outputIsScratch) tools::os::RemoveFile(consumer.output);
    }
    outcome.accepted = paced.accepted;
    outcome.refused = paced.refused;
    outcome.offered = paced.offeredRate;
    outcome.keptUp = paced.keptUp;
    outcome.ran = ok;
    if (!ok && outcome.why.empty()) outcome.why = "a process of the run failed";
    // Every record accepted must have been taken, even when others were refused.
    if (ok && outcome.delivered != outcome.accepted) {
        outcome.ran = false;
        outcome.why = "the consumer reported " + std::to_string(outcome.delivered) + " records of " +
                      std::to_string(outcome.accepted) + " accepted";
    }
    return outcome;
}

std::vector<Capacity> SearchCapacities(const std::vector<Consumer>& consumers, const RunSettings& settings,
                                       double start, int bisectSteps, bool verbose) {
    struct Search {
        double good = 0, bad = 0, next = 0;
        int steps = 0;
        bool done = false;
    };
    std::vector<Search> searches(consumers.size());
    std::vector<Capacity> capacities(consumers.size());
    for (Search& search : searches) search.next = start;
    for (bool pending = true; pending;) {
        pending = false;
        for (std::size_t i = 0; i < consumers.size(); ++i) {
            Search& search = searches[i];
            Capacity& capacity = capacities[i];
            if (search.done) continue;
            RunOutcome outcome = RunAtRate(consumers[i], settings, search.next);
            ++capacity.runs;
            // A machine shared with other jobs stalls a consumer now and then:
            // a rate counts as lost only when a second run loses too.
            if (outcome.ran && outcome.keptUp && !outcome.Lossless() && settings.retryLosses) {
                if (verbose) {
                    std::fprintf(stderr, "  %-28s P=%u %9.0f/s: lost (%llu refused), once more\n",
                                 consumers[i].label.c_str(), settings.producers, search.next,
                                 static_cast<unsigned long long>(outcome.refused));
                }
                outcome = RunAtRate(consumers[i], settings, search.next);
                ++capacity.runs;
            }
            if (verbose) {
                std::fprintf(stderr, "  %-28s P=%u %9.0f/s: %s, %llu refused, %llu markers%s%s\n",
                             consumers[i].label.c_str(), settings.producers, search.next,
                             outcome.Lossless() ? "lossless" : "lost", static_cast<unsigned long long>(outcome.refused),
                             static_cast<unsigned long long>(outcome.markers),
                             outcome.timesBufferFull > 0 ? ", the monitor's buffer filled up" : "",
                             outcome.keptUp ? "" : " (producers fell behind)");
            }
            if (!outcome.ran) {
                capacity.failed = true;
                capacity.why = outcome.why;
                search.done = true;
                continue;
            }
            if (!outcome.keptUp && outcome.refused == 0) {
                // The producers cannot offer more: what they did offer was carried.
                capacity.producerBound = true;
                search.good = std::max(search.good, outcome.offered);
                search.done = true;
            } else if (outcome.Lossless()) {
                search.good = search.next;
            } else {
                search.bad = search.next;
            }
            if (!search.done) {
                if (search.bad == 0) {
                    search.next = search.good * 2;
                } else if (search.good == 0 && search.next <= start / 64) {
                    search.done = true;  // loses even at a trickle
                } else if (search.good == 0) {
                    search.next = search.bad / 2;
                } else if (search.steps++ < bisectSteps) {
                    search.next = (search.good + search.bad) / 2;
                } else {
                    search.done = true;
                }
            }
            capacity.lossless = search.good;
            pending = pending || !search.done;
        }
    }
    return capacities;
}

}  // namespace tamsel::bench::monitor

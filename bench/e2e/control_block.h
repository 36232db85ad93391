// The memory the coordinator shares with the producer and consumer processes of
// one run: what to do, when to start and stop, and what each process reports.
// Plain data only (no pointers), the same in every process.
#pragma once

#include <atomic>
#include <cstdint>

#include "support/latency_histogram.h"

namespace tamsel::bench {

inline constexpr int MaxProducers = 64;

enum class TransportKind : std::uint32_t { Tamsel, BoostQueue, PosixQueue };
enum class PayloadKind : std::uint32_t { Fixed16, Fixed64, XcpMix };
enum class Mode : std::uint32_t { Paced, Saturated };
// How our consumer waits when the ring is empty (the library has no blocking
// take): it polls without pause, naps a fixed time, or waits as tamsel-monitor's
// drain does (tools/pipeline/empty_ring_wait.h).
enum class ConsumerWait : std::uint32_t { Polls, FixedNap, AsMonitor };

struct RunConfig {
    TransportKind transport;
    PayloadKind payload;
    Mode mode;
    std::uint32_t producers;
    double offeredPerSecond;  // all producers together; paced mode only
    std::uint64_t pacingStepNs;  // paced: 0 spreads the calls evenly; else one burst per step
    std::uint64_t durationNs;
    ConsumerWait consumerWait;     // ours only; the peers wait in a timed receive
    std::uint64_t consumerIdleNs;  // ConsumerWait::FixedNap: the nap
    std::uint32_t timeTakes;       // ours only: nonzero times every take (ConsumerReport::takeWait)
    std::uint32_t queueMessages;  // peers: capacity in messages
    std::uint32_t queueMessageSize;
    char queueName[64];
    char queueNote[160];  // peers: how the queue had to be sized here
};

struct ProducerReport {
    std::uint64_t calls;
    std::uint64_t accepted;  // logged or sent
    std::uint64_t refused;   // no room
    std::uint64_t allocations;
    std::uint64_t behindNs;  // paced: how far behind its schedule it ended
    std::uint64_t activeNs;
    LatencyHistogram callLatency;
    std::uint64_t cpuUserNs, cpuSystemNs, voluntarySwitches;
    std::int32_t status;  // 0 ok, else a failure code
};

struct ConsumerReport {
    std::uint64_t delivered;
    std::uint64_t markers;
    std::uint64_t outOfOrder;  // a producer's records not in the order it logged them
    std::uint64_t malformed;   // a record whose bytes are not what was logged
    std::uint64_t allocations;
    std::uint64_t perProducer[MaxProducers];
    LatencyHistogram logToTake;
    // Ours, with RunConfig::timeTakes: how long each take waited (the call's
    // time), of those that took something or came back empty only after
    // waiting (the lock timed out). Two clock reads a take cost the consumer
    // some of its rate, so a run that times them is not one for the headline
    // figures.
    LatencyHistogram takeWait;
    std::uint64_t cpuUserNs, cpuSystemNs, voluntarySwitches;
    std::int32_t status;
};

struct ControlBlock {
    RunConfig config;
    std::atomic<std::uint32_t> ready;
    std::atomic<std::uint64_t> startNs;  // 0 until the coordinator says go
    std::atomic<std::uint32_t> producersDone;
    std::atomic<std::uint32_t> abort;
    ProducerReport producer[MaxProducers];
    ConsumerReport consumer;
};

}  // namespace tamsel::bench

// One run of one configuration across processes, and the search for the highest
// offered rate that is carried without loss.
#pragma once

#include <cstdint>
#include <string>

#include "e2e/control_block.h"
#include "support/latency_histogram.h"

namespace tamsel::bench {

struct RunResult {
    RunConfig config{};
    bool ran = false;       // false: the transport could not run here (see `why`)
    bool failed = false;    // a child failed, or something was lost or garbled
    std::string why;
    std::uint64_t calls = 0, accepted = 0, refused = 0;
    std::uint64_t delivered = 0, markers = 0, lost = 0, outOfOrder = 0, malformed = 0;
    std::uint64_t allocations = 0;
    double seconds = 0;        // the producers' active time (the longest)
    double offeredPerSecond = 0;  // calls the producers made per second
    bool keptUp = true;        // paced: the producers held their schedule
    LatencyHistogram callLatency;
    LatencyHistogram logToTake;
    LatencyHistogram takeWait;  // ours only (ConsumerReport::takeWait)
    double cpuUserNsPerRecord = 0, cpuSystemNsPerRecord = 0;
    double switchesPerRecord = 0;

    double DeliveredPerSecond() const { return seconds > 0 ? delivered / seconds : 0; }
};

RunResult RunOnce(RunConfig config);

struct CapacityResult {
    double lossless = 0;     // highest offered rate carried without loss or refusal
    bool producerBound = false;  // the producers could not offer more: a lower bound
    bool ran = false;
    bool failed = false;
    std::string why;
    RunResult atCapacity;    // the run at `lossless`
    int runs = 0;
};

// Doubles the offered rate from `start` until something is refused, then bisects.
CapacityResult SearchCapacity(RunConfig config, double start, int bisectSteps, double ceiling);

}  // namespace tamsel::bench

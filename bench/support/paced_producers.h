// Producer processes that log 64-byte XCP DAQ records at a fixed total rate
// (or as fast as they can) into the capture area of the test copy of the
// library, for the benchmarks that measure what a consumer carries. Record i
// of producer p has p in byte 0 (its packet identifier) and i in bytes 1 to 4
// (little-endian). They start together when told, and each counts what the
// library accepted and refused.
//
// Each producer is the benchmark's own program started again with
// --paced-producer=...: its main() hands that to RunPacedProducerRole() first.
// So they start as a producer of the real world does, on every system: a
// fresh process that attaches to the area by name.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "e2e/os.h"

namespace tamsel::bench {

inline constexpr std::uint32_t kMaxProducers = 16;
inline constexpr std::uint16_t kDaqPayloadBytes = 64;

// The exit code of a producer when this process was started as one; nothing
// otherwise.
std::optional<int> RunPacedProducerRole(int argc, char** argv);

struct PacedOutcome {
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;
    std::uint64_t offered = 0;   // calls made
    double offeredRate = 0;      // per second
    bool keptUp = true;          // the producers held their pace (always, unpaced)
};

// What the producers share with the process that started them.
struct PacedProducerBlock;

class PacedProducers {
public:
    // Starts the producers; they wait for Start(). A rate of 0: unpaced, each
    // logs as fast as it can for the whole time.
    PacedProducers(std::uint32_t producers, double rate, double seconds);
    ~PacedProducers();
    PacedProducers(const PacedProducers&) = delete;
    PacedProducers& operator=(const PacedProducers&) = delete;

    // All of them started and waiting.
    bool Ready() const { return ready_; }
    // All start 20 ms from now.
    void Start();
    // Waits for all of them; false when one failed.
    bool Wait(PacedOutcome* outcome);

private:
    PacedProducerBlock* shared_ = nullptr;
    SharedBlock block_;
    std::vector<ChildId> children_;
    std::uint32_t producers_;
    double rate_, seconds_;
    bool ready_ = false;
};

}  // namespace tamsel::bench

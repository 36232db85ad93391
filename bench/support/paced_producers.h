// Producer processes that log 64-byte XCP DAQ records at a fixed total rate
// into the capture area of the test copy of the library, for the benchmarks
// that measure what a consumer carries. Record i of producer p has p in byte
// 0 (its packet identifier) and i in bytes 1 to 4 (little-endian). They start
// together when told, and each counts what the library accepted and refused.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace tamsel::bench {

inline constexpr std::uint32_t kMaxProducers = 16;
inline constexpr std::uint16_t kDaqPayloadBytes = 64;

std::uint64_t NowNs();  // CLOCK_MONOTONIC
void SleepUntilNs(std::uint64_t when);
// Waits for a child process; true when it exited with 0. After `timeout` it
// is killed, and that is a failure.
bool WaitChild(pid_t pid, std::chrono::seconds timeout);

struct PacedOutcome {
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;
    std::uint64_t offered = 0;   // calls made
    double offeredRate = 0;      // per second
    bool keptUp = true;          // the producers held their pace
};

class PacedProducers {
public:
    // Forks the producers; they wait for Start().
    PacedProducers(std::uint32_t producers, double rate, double seconds);
    ~PacedProducers();
    PacedProducers(const PacedProducers&) = delete;
    PacedProducers& operator=(const PacedProducers&) = delete;

    bool Forked() const { return !pids_.empty(); }
    // All start 20 ms from now.
    void Start();
    // Waits for all of them; false when one failed.
    bool Wait(PacedOutcome* outcome);

private:
    struct Shared;
    [[noreturn]] static void Produce(Shared* shared, std::uint32_t index, std::uint32_t producers, double rate,
                                     double seconds);
    Shared* shared_ = nullptr;
    std::vector<pid_t> pids_;
    std::uint32_t producers_;
    double rate_, seconds_;
};

}  // namespace tamsel::bench

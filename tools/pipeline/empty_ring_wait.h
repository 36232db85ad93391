// How the monitor's drain waits while the capture ring is empty: it polls on
// for a moment, a few pauses apart, then naps, a little longer each time up to
// a millisecond. tamsel-bench's consumer waits by the same rule, so that what
// it measures is what the monitor gets.
//
// The pauses keep the drain from pulling the header's cache line away from the
// producers at every turn; the polls (some 50 to 70 us of them) keep a burst
// that resumes soon from finding the drain asleep; the naps keep an idle
// capture off the cores, and the ring holds what comes meanwhile (a 1 ms nap
// is a quarter of it at 1M records of 64 bytes a second).
#pragma once

#include <algorithm>
#include <chrono>

namespace tamsel::tools {

class EmptyRingWait {
public:
    static constexpr unsigned kPollsBeforeNap = 256;
    static constexpr unsigned kPausesPerPoll = 8;
    static constexpr long kFirstNapNs = 20000;
    static constexpr long kLongestNapNs = 1000000;

    // A take found something: the next empty ring starts with polls again.
    void Reset() { idleRounds_ = 0; }
    // The polls are over: from now on every empty ring is met with a nap.
    bool Napping() const { return idleRounds_ >= kPollsBeforeNap; }
    // A take found the ring empty. Either pauses a moment here and returns
    // zero (look again now), or returns how long to nap before the next look.
    std::chrono::nanoseconds Next() {
        ++idleRounds_;
        if (idleRounds_ < kPollsBeforeNap) {
            for (unsigned i = 0; i < kPausesPerPoll; ++i) CpuRelax();
            return std::chrono::nanoseconds(0);
        }
        const unsigned doublings = std::min(idleRounds_ - kPollsBeforeNap, 6u);
        return std::chrono::nanoseconds(std::min(kFirstNapNs << doublings, kLongestNapNs));
    }

private:
    static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    unsigned idleRounds_ = 0;
};

}  // namespace tamsel::tools

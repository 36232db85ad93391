#include "xcp_eth/counter_tracker.h"

namespace tamsel::xcpeth {

CounterStep CounterTracker::Next(std::uint16_t counter) {
    CounterStep step;
    step.seen = counter;
    step.expected = started_ ? expected_ : counter;
    if (started_ && counter != expected_) {
        step.inSequence = false;
        // Counters wrap at 2^16: a distance of less than half the range is a
        // jump forward, anything else a step back.
        const auto ahead = static_cast<std::uint16_t>(counter - expected_);
        step.missing = ahead < 0x8000 ? ahead : 0;
    }
    // The count goes on from what was seen: one jump is reported once.
    started_ = true;
    expected_ = static_cast<std::uint16_t>(counter + 1);
    return step;
}

}  // namespace tamsel::xcpeth

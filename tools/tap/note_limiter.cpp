/*
 * Counts notes in one-second windows, each opened by the first call after the last ran out;
 * refused calls add up until a note takes the total.
 */
#include "tap/note_limiter.h"

namespace tamsel::tap {

std::optional<std::uint64_t> NoteLimiter::Allow(SteadyTime now) {
    if (!windowStart_ || now - *windowStart_ >= std::chrono::seconds(1)) {
        windowStart_ = now;
        inWindow_ = 0;
    }
    if (inWindow_ == perSecond_) {
        ++heldBack_;
        return std::nullopt;
    }
    ++inWindow_;
    return Force();
}

std::uint64_t NoteLimiter::Force() {
    const std::uint64_t heldBack = heldBack_;
    heldBack_ = 0;
    return heldBack;
}

}  // namespace tamsel::tap

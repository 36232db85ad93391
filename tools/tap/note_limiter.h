// How often the tap may note one kind of event among the records: a flood on
// the wire (a port scan, a master that reconnects in a loop, a stream of bad
// frames) must not become a flood of comments that fills the ring. Within any
// second that starts with a note, at most so many notes of the kind go out;
// the next one after says how many were held back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tamsel::tap {

using SteadyTime = std::chrono::steady_clock::time_point;
using Clock = SteadyTime (*)();

class NoteLimiter {
public:
    explicit NoteLimiter(unsigned perSecond = 1) : perSecond_(perSecond) {}
    // The number held back since the last note when one may go out now.
    std::optional<std::uint64_t> Allow(SteadyTime now);
    // A note that goes out whatever the time: the number held back before it.
    std::uint64_t Force();

private:
    unsigned perSecond_;
    std::optional<SteadyTime> windowStart_;
    unsigned inWindow_ = 0;
    std::uint64_t heldBack_ = 0;
};

}  // namespace tamsel::tap

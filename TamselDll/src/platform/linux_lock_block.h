// The Linux backend's lock object: a small shared object of its own that every
// attached process maps. Its layout is shared by every build that meets in it,
// so it keeps its size; what the backend does with it is in linux.cpp.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

namespace tamsel::platform {

// The mutex, a word that says it was initialised, and when a take last began to
// wait for it (0: no take waits).
struct alignas(64) LockBlock {
    pthread_mutex_t mutex;
    std::uint32_t ready;
    std::uint32_t takeWaitingSinceUs;
};
static_assert(sizeof(LockBlock) == 64, "the lock object keeps its size");

// How long a take's note holds watching appends back.
inline constexpr std::uint32_t TakePriorityUs = 200;

// The clock of the take's note: microseconds, truncated to 32 bits and never 0.
inline std::uint32_t TakeNoteClockUs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t us = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    return static_cast<std::uint32_t>(us) | 1u;
}

// The stamps come round every 71.6 minutes, so a note is fresh only within
// TakePriorityUs of now, on either side (one made just after the clock was read
// is fresh too). Differences are taken modulo 2^32 and compared unsigned, so a
// note left by a take that died while waiting stays stale; the first watching
// append to see it clears it (linux.cpp), so that it does not come round either.
inline bool TakeNoteIsFresh(std::uint32_t since, std::uint32_t nowUs) {
    return since != 0 && (nowUs - since < TakePriorityUs || since - nowUs < TakePriorityUs);
}

}  // namespace tamsel::platform

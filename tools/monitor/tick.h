// The capture area's clock, read by the monitor itself: the system's
// millisecond tick (CLOCK_MONOTONIC on Linux, as the library reads it),
// unsigned 32 bits, taken modulo 2^32.
#pragma once

#include <time.h>

#include <cstdint>

namespace tamsel::tools {

inline std::uint32_t TickNow() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace tamsel::tools

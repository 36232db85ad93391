// How long a nap really takes: the tools' own (os::Napper, on which the
// monitor's drain and output threads nap), beside the system's plain
// millisecond sleep and std::this_thread::sleep_for. Where the system's timer
// period rounds a short sleep up (15.6 ms by default on Windows), the plain
// sleeps show it and the tools' naps must not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::bench::monitor {

struct NapFigures {
    std::string what;
    double askedNs = 0;
    double medianNs = 0, p90Ns = 0, maxNs = 0;
};

// Each kind of nap `count` times in a row, on this thread.
std::vector<NapFigures> MeasureNaps(std::uint32_t count);

}  // namespace tamsel::bench::monitor

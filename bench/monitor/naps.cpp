/*
 * Times five kinds of short sleep and sums up each as a median, a 90th percentile and a maximum.
 * MeasureNaps hands each kind to Measure as a callable; Measure runs it count times on the calling
 * thread and keeps the time between two clock readings. The kinds run one after another in the
 * order of the list, because a braced initializer list is evaluated from left to right.
 */
#include "naps.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "bench_os.h"
#include "e2e/os.h"
#include "os/os.h"

namespace tamsel::bench::monitor {
namespace {

NapFigures Measure(const std::string& what, std::chrono::nanoseconds asked, std::uint32_t count,
                   const std::function<void()>& nap) {
    std::vector<std::uint64_t> lengths;
    lengths.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t start = NowNs();
        nap();
        lengths.push_back(NowNs() - start);
    }
    std::sort(lengths.begin(), lengths.end());
    NapFigures figures;
    figures.what = what;
    figures.askedNs = static_cast<double>(asked.count());
    if (!lengths.empty()) {
        // With 100 naps these are entries 50 and 90 of the sorted lengths; with count 0 the
        // figures stay 0.
        figures.medianNs = static_cast<double>(lengths[lengths.size() / 2]);
        figures.p90Ns = static_cast<double>(lengths[lengths.size() * 9 / 10]);
        figures.maxNs = static_cast<double>(lengths.back());
    }
    return figures;
}

}  // namespace

std::vector<NapFigures> MeasureNaps(std::uint32_t count) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    tools::os::Napper napper;
    return {
        Measure("os::Napper, 1 ms", milliseconds(1), count, [&] { napper.Nap(milliseconds(1)); }),
        Measure("os::Napper, 50 us", microseconds(50), count, [&] { napper.Nap(microseconds(50)); }),
        Measure(PlainSleepName(), milliseconds(1), count, [] { PlainSleepOneMillisecond(); }),
        Measure("this_thread::sleep_for, 1 ms", milliseconds(1), count,
                [] { std::this_thread::sleep_for(milliseconds(1)); }),
        Measure("this_thread::sleep_for, 50 us", microseconds(50), count,
                [] { std::this_thread::sleep_for(microseconds(50)); }),
    };
}

}  // namespace tamsel::bench::monitor

// The monitor under a DAQ burst, and what stands behind it on this system: how
// long its naps really take, what a lock costs, what it costs idle, what the
// producers can offer at the most, and then the burst itself (by default
// 200000 64-byte records a second for one second into the monitor's default
// 64 MiB buffer), tried with more producers until they can offer it, and if
// none can, the largest paced burst that they can offer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::bench::monitor {

struct BurstSettings {
    std::string monitorPath;
    double rate = 200000;
    double seconds = 1;
    std::vector<std::uint32_t> producers{1, 2, 4};
    std::string format = "pcapng";
    double idleSeconds = 5;
    std::uint32_t naps = 200;
    std::uint32_t lockPairs = 20000;
    bool smoke = false;  // also fails when the Wine server's figure cannot be had
};

// Prints the report; false when a run failed (a process, or a record accepted
// and not written) or a process's CPU time could not be read.
bool RunBurstReport(const BurstSettings& settings);

}  // namespace tamsel::bench::monitor

// The highest paced rate that a consumer drains with nothing refused: P
// producer processes log 64-byte DAQ records at a fixed total rate for a few
// seconds, into the capture area of the test copy of the library, while the
// consumer drains. A run is lossless when no producer call was refused. The
// search doubles the rate until a run loses, then bisects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::bench::monitor {

// The bare consumer is this program started again with this flag: main()
// hands its arguments to RunBareConsumerRole() first, which returns its exit
// code, or nothing when this process is not one.
std::optional<int> RunBareConsumerRole(int argc, char** argv);

struct Consumer {
    std::string label;     // "bare loop", "monitor text > tmpfs", ...
    bool bare = false;     // a GetXcpCommand loop in a process of its own
    std::string format;    // the monitor's --format
    std::string output;    // the monitor's --output: a scratch file or the null device
    bool outputIsScratch = false;  // a file of the benchmark's own, removed after each run
    std::vector<std::string> extraArgs;
    // The DAQ configuration is logged before the records, so that the monitor
    // decodes each 64-byte record into 8 entries; without it, each shows as a
    // packet of no known layout.
    bool daqLayout = false;
};

struct RunOutcome {
    bool ran = false;
    std::string why;          // when it did not run
    double offered = 0;       // records per second the producers offered
    bool keptUp = true;       // the producers held their pace
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;
    std::uint64_t delivered = 0;  // what the consumer reported taking
    std::uint64_t markers = 0;
    std::uint64_t timesBufferFull = 0;  // the monitor's own buffer
    // Under Wine: the Wine server's CPU while the producers ran, as a share of one core.
    std::optional<double> serverShare;
    bool Lossless() const { return ran && keptUp && refused == 0 && markers == 0; }
};

struct RunSettings {
    std::string monitorPath;
    double seconds = 2.0;
    std::uint32_t producers = 1;
    bool retryLosses = true;  // the search runs a lossy rate once more
};

RunOutcome RunAtRate(const Consumer& consumer, const RunSettings& settings, double rate);

struct Capacity {
    double lossless = 0;       // highest rate carried without loss
    bool producerBound = false;  // the producers could offer no more: a lower bound
    bool failed = false;
    std::string why;
    int runs = 0;
};

// Searches every consumer's capacity at once, one run of each in turn, so that
// the machine's noise falls on all of them alike.
std::vector<Capacity> SearchCapacities(const std::vector<Consumer>& consumers, const RunSettings& settings,
                                       double start, int bisectSteps, bool verbose);

}  // namespace tamsel::bench::monitor

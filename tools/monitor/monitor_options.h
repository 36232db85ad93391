// What the user asked tamsel-monitor for, from the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "decoder/daq/daq_settings.h"
#include "output/record_writer.h"

namespace tamsel::tools {

struct MonitorOptions {
    bool commands = true;
    bool daq = false;
    bool stim = false;
    bool clear = false;
    bool noSwitch = false;
    // Whether any of --commands, --daq, --stim, --all or their --no- forms was
    // given: only then does a monitor change the options of a capture that
    // another consumer switched on.
    bool kindsAsked = false;
    std::optional<std::uint64_t> count;
    std::optional<double> durationSeconds;
    OutputFormat format = OutputFormat::Text;
    std::string outputPath;  // empty: standard output
    bool fullPayload = false;
    std::uint32_t ccpMasterId = 0x7E0;
    std::uint32_t ccpSlaveId = 0x7E1;
    std::uint32_t xcpCanMasterId = 0x7F0;
    std::uint32_t xcpCanSlaveId = 0x7F1;
    std::uint64_t bufferBytes = std::uint64_t{64} << 20;
    bool quiet = false;  // no status line
    bool stats = false;
    std::uint32_t timeoutMs = 2000;
    // What DAQ packets decode by where the capture does not say.
    daq::DaqSettings daqSettings;
    // --read: a capture saved earlier ("-": standard input), decoded instead
    // of the capture area's records.
    std::string readPath;
    // --a2l: the A2L that names and scales; --save-a2l: where one the slave
    // uploads goes. Empty: none.
    std::string a2lPath;
    std::string saveA2lPath;
    // --switch-off: capture switched off, for a consumer that ended without
    // doing so, and nothing else.
    bool switchOff = false;
};

// Parses the command line. Returns the options, or nullopt with *exitCode set:
// 0 after --help, 2 after a usage error (its one-line message already printed).
std::optional<MonitorOptions> ParseMonitorOptions(int argc, char** argv, int* exitCode);

}  // namespace tamsel::tools

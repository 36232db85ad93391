// What the user asked tamsel-monitor for, from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "output/record_writer.h"

namespace tamsel::tools {

struct MonitorOptions {
    bool commands = true;
    bool daq = false;
    bool stim = false;
    bool clear = false;
    bool noSwitch = false;
    std::optional<std::uint64_t> count;
    std::optional<double> durationSeconds;
    OutputFormat format = OutputFormat::Text;
    std::string outputPath;  // empty: standard output
    bool fullPayload = false;
    std::uint32_t ccpMasterId = 0x7E0;
    std::uint32_t ccpSlaveId = 0x7E1;
};

// Parses the command line. Returns the options, or nullopt with *exitCode set:
// 0 after --help, 2 after a usage error (its one-line message already printed).
std::optional<MonitorOptions> ParseMonitorOptions(int argc, char** argv, int* exitCode);

}  // namespace tamsel::tools

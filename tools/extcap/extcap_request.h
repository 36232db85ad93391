// What Wireshark (or tshark) asks tamsel-extcap for, from its command line.
// Wireshark calls an extcap several times: to list its interfaces, the
// link-layer types and the options of one interface, to check a capture
// filter, and at last to capture into a fifo, with the options that the user
// chose (each as `--call value`, a boolflag as `--call` alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "decoder/daq/daq_settings.h"

namespace tamsel::tools {

// The one interface this extcap offers.
inline constexpr const char* kExtcapInterface = "tamsel";

enum class ExtcapStep {
    Interfaces,   // --extcap-interfaces
    Version,      // --extcap-version alone: the extcap sentence, for Wireshark
    ToolVersion,  // --version: "tamsel-extcap X.Y.Z", as every tool answers
    Dlts,         // --extcap-dlts
    Config,       // --extcap-config
    CheckFilter,  // --extcap-capture-filter without --capture: is it one we take?
    Capture,      // --capture --fifo PATH
    Help,         // --help
};

struct ExtcapRequest {
    ExtcapStep step = ExtcapStep::Help;
    std::string fifo;
    std::string controlIn;   // Wireshark's toolbar to this extcap; empty: none
    std::string controlOut;  // this extcap to the toolbar; empty: none
    std::string captureFilter;
    // The capture's options; the defaults are those --extcap-config offers.
    bool commands = true;
    bool daq = true;
    bool stim = true;
    bool clear = false;
    std::uint32_t ccpMasterId = 0x7E0;
    std::uint32_t ccpSlaveId = 0x7E1;
    std::size_t bufferBytes = std::size_t{64} << 20;
    // What DAQ packets decode by where the capture does not say; "capture"
    // (the listing's default) leaves a setting to the capture.
    daq::DaqSettings daqSettings;
};

// Parses the command line. Returns nullopt with `error` set to one line
// (without the program's name) for anything it does not know.
std::optional<ExtcapRequest> ParseExtcapRequest(int argc, const char* const* argv, std::string* error);

// The --fifo PATH of a command line that did not parse; empty without one.
std::string FifoArgument(int argc, const char* const* argv);

// The --help text.
std::string ExtcapUsage();

}  // namespace tamsel::tools

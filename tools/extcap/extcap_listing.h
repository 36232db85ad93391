// What tamsel-extcap tells Wireshark about itself, in the sentences of the
// extcap protocol: its interface and toolbar, the interface's link-layer
// type, and its options, which build the interface's options dialog and
// come back on the capture's command line.
#pragma once

#include <cstdint>
#include <string>

namespace tamsel::tools {

// The toolbar's controls, by their numbers in the control protocol.
enum class ToolbarControl : std::uint8_t {
    CommentText = 0,   // string: the text that the button logs
    LogComment = 1,    // button: AddComment with the text
    ClearRing = 2,     // button: drop what waits in the ring, capture on afresh
    MessageLog = 3,    // logger: what this extcap has to say
};

// `version` and `help` as the build gives them; without a help, Wireshark
// shows no Help button.
std::string InterfacesListing(const std::string& version, const std::string& help);
std::string VersionListing(const std::string& version, const std::string& help);
std::string DltsListing();
std::string ConfigListing();
// The answer to a capture filter check: empty for no filter, else why it is
// not taken (Wireshark shows the first line).
std::string CaptureFilterVerdict(const std::string& filter);

}  // namespace tamsel::tools

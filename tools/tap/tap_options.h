// What the user asked tamsel-tap for, from the command line.
#pragma once

#include <optional>
#include <string>

#include "xcp_eth/host_port.h"

namespace tamsel::tap {

enum class Transport { Udp, Tcp };

inline constexpr std::size_t kMaxNameChars = 16;
inline constexpr unsigned kDefaultPollMicroseconds = 100;
inline constexpr double kDefaultIdleSeconds = 60;

struct TapOptions {
    Transport transport = Transport::Udp;
    xcpeth::HostPort listen;  // port 0: one the system picks (printed at start)
    xcpeth::HostPort slave;
    std::string name;         // starts every comment when not empty
    std::optional<double> durationSeconds;
    // How long the tap keeps polling after traffic before it sleeps.
    unsigned pollMicroseconds = kDefaultPollMicroseconds;
    // A master with no byte either way for this long is forgotten (UDP) or
    // disconnected (TCP); 0: never.
    double idleSeconds = kDefaultIdleSeconds;
};

// Parses the command line. Returns the options, or nullopt with *exitCode set:
// 0 after --help, 2 after a usage error (its one-line message already printed).
std::optional<TapOptions> ParseTapOptions(int argc, char** argv, int* exitCode);

}  // namespace tamsel::tap

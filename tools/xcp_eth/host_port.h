// Addresses as the command line gives them: "HOST:PORT", "[IPv6]:PORT",
// ":PORT" or "PORT" (the host then defaults), and as the tools print them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::xcpeth {

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
};

// nullopt with *error saying what is wrong. Port 0 only where allowZeroPort.
std::optional<HostPort> ParseHostPort(const std::string& text, const std::string& defaultHost,
                                      bool allowZeroPort, std::string* error);

// "127.0.0.1:5555", "[::1]:5555": a host with a colon gets brackets.
std::string FormatHostPort(const std::string& host, std::uint16_t port);

}  // namespace tamsel::xcpeth

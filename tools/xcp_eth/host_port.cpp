#include "xcp_eth/host_port.h"

#include <algorithm>
#include <cctype>

namespace tamsel::xcpeth {

std::optional<HostPort> ParseHostPort(const std::string& text, const std::string& defaultHost,
                                      bool allowZeroPort, std::string* error) {
    std::string host;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *error = "'" + text + "' is not [IPv6]:PORT";
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            port = text;
        } else {
            if (text.find(':') != colon) {
                *error = "'" + text + "': write an IPv6 address in brackets, [::1]:5555";
                return std::nullopt;
            }
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
    }
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        *error = "'" + text + "' has no port number";
        return std::nullopt;
    }
    const unsigned long number = std::stoul(port);
    if (number > 65535 || (number == 0 && !allowZeroPort)) {
        *error = "port " + port + " of '" + text + "' is out of range";
        return std::nullopt;
    }
    return HostPort{host.empty() ? defaultHost : host, static_cast<std::uint16_t>(number)};
}

std::string FormatHostPort(const std::string& host, std::uint16_t port) {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

}  // namespace tamsel::xcpeth

// Hand-made captures for the dissector's tests: pcapng files of one
// interface, whose frames the tests spell out byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::tools::test {

inline constexpr std::uint16_t kLinkRawIp = 101;

struct Endpoint {
    std::uint8_t host;  // 192.0.2.<host>
    std::uint16_t port;
};

// An XCP-on-Ethernet packet: LEN (the bytes' count unless given), CTR, bytes.
std::string XcpOnEthernet(std::uint16_t ctr, const std::string& bytes, int len = -1);

// An IPv4 datagram carrying `payload` over UDP from `from` to `to`.
std::string Udp(Endpoint from, Endpoint to, const std::string& payload);
// An IPv4 TCP segment (flags PSH and ACK, or SYN/ACK as asked) with sequence
// and acknowledgement numbers.
std::string Tcp(Endpoint from, Endpoint to, std::uint32_t seq, std::uint32_t ack, const std::string& payload,
                std::uint8_t flags = 0x18);

class CaptureFile {
public:
    explicit CaptureFile(std::uint16_t linkType);
    // A frame of which the capture kept `bytes`, from `wireLength` bytes on
    // the wire (the same unless given).
    void Frame(const std::string& bytes, std::size_t wireLength = 0);
    bool Save(const std::string& path) const;

private:
    std::string blocks_;
    std::uint32_t frames_ = 0;
};

}  // namespace tamsel::tools::test

// An XCP master of the tests' own, on XCP on Ethernet over UDP or TCP to a
// port on 127.0.0.1: it sends one command at a time and waits for its answer,
// keeping every packet it sent and every packet that came, in order (the DAQ
// packets among them), so that a test can hold a capture against them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xcp_eth/xcp_eth_framing.h"

namespace tamsel::peers::test {

using Bytes = std::vector<std::uint8_t>;

enum class Transport { Udp, Tcp };
const char* NameOf(Transport transport);  // "udp", "tcp"

struct ReceivedPacket {
    Bytes packet;  // without its XCP-on-Ethernet header
    std::uint16_t counter = 0;
    std::chrono::steady_clock::time_point at;
};

class XcpMaster : private xcpeth::FrameSink {
public:
    // nullopt with *error when the socket cannot reach the port.
    static std::unique_ptr<XcpMaster> Connect(Transport transport, std::uint16_t port, std::string* error);
    ~XcpMaster();
    XcpMaster(const XcpMaster&) = delete;
    XcpMaster& operator=(const XcpMaster&) = delete;

    // Sends the command and returns its answer (a RES, 0xFF, or an ERR, 0xFE);
    // nullopt when none came in time or the connection failed.
    std::optional<Bytes> Command(const Bytes& command, std::chrono::milliseconds timeout);
    // Takes what comes until the deadline, or until stop says so for the
    // packets received so far (it sees all of them, from the first).
    template <typename StopWhen>
    void ListenUntil(std::chrono::steady_clock::time_point deadline, StopWhen stop) {
        while (std::chrono::steady_clock::now() < deadline && !stop(received_) && ReceiveSome(deadline)) {
        }
    }

    const std::vector<Bytes>& Sent() const { return sent_; }
    const std::vector<ReceivedPacket>& Received() const { return received_; }
    // What went wrong on the wire, if anything (a framing fault, a socket error).
    const std::string& Fault() const { return fault_; }

private:
    XcpMaster(Transport transport, int fd) : transport_(transport), fd_(fd) {}
    void OnFrame(const xcpeth::Frame& frame) override;
    // Reads one datagram, or what the stream holds, into Received(); false on
    // time-out or failure.
    bool ReceiveSome(std::chrono::steady_clock::time_point deadline);

    Transport transport_;
    int fd_ = -1;
    std::uint16_t counter_ = 0;
    xcpeth::StreamFramer framer_;
    std::vector<Bytes> sent_;
    std::vector<ReceivedPacket> received_;
    std::size_t scanned_ = 0;  // received packets already looked at for an answer
    std::string fault_;
};

// A port of 127.0.0.1 that nobody used a moment ago, for a peer to listen on.
std::uint16_t FreeLoopbackPort(Transport transport);

}  // namespace tamsel::peers::test

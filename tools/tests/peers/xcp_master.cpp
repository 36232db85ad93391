#include "xcp_master.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tamsel::peers::test {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int SocketType(Transport transport) { return transport == Transport::Udp ? SOCK_DGRAM : SOCK_STREAM; }

}  // namespace

const char* NameOf(Transport transport) { return transport == Transport::Udp ? "udp" : "tcp"; }

std::uint16_t FreeLoopbackPort(Transport transport) {
    const int fd = ::socket(AF_INET, SocketType(transport) | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

std::unique_ptr<XcpMaster> XcpMaster::Connect(Transport transport, std::uint16_t port, std::string* error) {
    // A connected UDP socket takes datagrams from that port alone.
    const int fd = ::socket(AF_INET, SocketType(transport) | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        *error = std::string("cannot connect to 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    if (transport == Transport::Tcp) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return std::unique_ptr<XcpMaster>(new XcpMaster(transport, fd));
}

XcpMaster::~XcpMaster() { ::close(fd_); }

void XcpMaster::OnFrame(const xcpeth::Frame& frame) {
    received_.push_back(
        ReceivedPacket{Bytes(frame.packet, frame.packet + frame.length), frame.counter, std::chrono::steady_clock::now()});
}

bool XcpMaster::ReceiveSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    Bytes buffer(xcpeth::kMaxFrameSize);
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        fault_ = n == 0 ? "the connection was closed" : std::string("recv: ") + std::strerror(errno);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(n);
    if (transport_ == Transport::Udp) {
        if (const xcpeth::FaultReport report = xcpeth::SplitDatagram(buffer.data(), size, *this)) {
            fault_ = "a datagram that does not parse, at byte " + std::to_string(report.offset);
            return false;
        }
    } else if (!framer_.Feed(buffer.data(), size, *this)) {
        fault_ = "a frame with LEN 0 at byte " + std::to_string(framer_.Stopped().offset) + " of the stream";
        return false;
    }
    return true;
}

std::optional<Bytes> XcpMaster::Command(const Bytes& command, std::chrono::milliseconds timeout) {
    Bytes frame;
    xcpeth::AppendFrame(frame, counter_++, command.data(), static_cast<std::uint16_t>(command.size()));
    sent_.push_back(command);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fault_ = std::string("send: ") + std::strerror(errno);
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        for (; scanned_ < received_.size(); ++scanned_) {
            const std::uint8_t pid = received_[scanned_].packet[0];
            if (pid == 0xFF || pid == 0xFE) return received_[scanned_++].packet;
        }
        if (!ReceiveSome(deadline)) return std::nullopt;
    }
}

}  // namespace tamsel::peers::test

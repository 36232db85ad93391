// Masters and slaves of the tests' own on 127.0.0.1: plain sockets, every
// wait bounded, so that a test can play either end of a session byte by byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tamsel::tap::test {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::chrono::milliseconds kNetTimeout{20000};

Bytes Framed(std::uint16_t counter, const Bytes& packet);
Bytes Join(std::initializer_list<Bytes> parts);

// A port nobody listens on: bound once, then let go.
std::uint16_t UnusedPort(int socketType);
// Whether this machine has IPv6 on loopback ([::1] can be bound).
bool LoopbackIpv6Works();
// Whether the IPv4 TCP socket of this machine from localPort to remotePort
// has its keepalive timer running (from /proc/net/tcp).
bool KeepaliveRunning(std::uint16_t localPort, std::uint16_t remotePort);

class UdpPeer {
public:
    UdpPeer();  // bound to 127.0.0.1, on a port the system picks
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    std::uint16_t Port() const { return port_; }
    void SendTo(std::uint16_t port, const Bytes& datagram);
    // The next datagram and the port it came from; nullopt on time-out.
    std::optional<std::pair<Bytes, std::uint16_t>> Receive(std::chrono::milliseconds timeout = kNetTimeout);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class TcpStream {
public:
    explicit TcpStream(int fd) : fd_(fd) {}
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    static std::optional<TcpStream> Connect(std::uint16_t port);
    TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpStream& operator=(TcpStream&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }

    bool SendAll(const Bytes& bytes);
    // Ends this side's stream (a half-close): the peer reads its end, and can
    // still send.
    bool ShutdownWrite();
    // Exactly size bytes; nullopt if the stream ends or time runs out first.
    std::optional<Bytes> ReceiveExactly(std::size_t size, std::chrono::milliseconds timeout = kNetTimeout);
    // True once the peer has closed (end of stream or reset) within timeout.
    bool WaitForClose(std::chrono::milliseconds timeout = kNetTimeout);
    // Writes as much of bytes as the kernel takes now, without waiting.
    std::size_t SendWithoutWaiting(const std::uint8_t* bytes, std::size_t size);
    bool WaitWritable(std::chrono::milliseconds timeout);
    std::uint16_t LocalPort() const;
    std::uint16_t PeerPort() const;
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

class TcpListener {
public:
    TcpListener();  // on 127.0.0.1, a port the system picks
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    std::uint16_t Port() const { return port_; }
    std::optional<TcpStream> Accept(std::chrono::milliseconds timeout = kNetTimeout);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tamsel::tap::test

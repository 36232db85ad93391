#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "xcp_eth/xcp_eth_framing.h"

namespace tamsel::tap::test {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to 127.0.0.1 on a port the system picks, and that port.
int BoundSocket(int type, std::uint16_t* port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a loopback socket");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd waiting{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

Bytes Framed(std::uint16_t counter, const Bytes& packet) {
    Bytes out;
    xcpeth::AppendFrame(out, counter, packet.data(), static_cast<std::uint16_t>(packet.size()));
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::uint16_t UnusedPort(int socketType) {
    std::uint16_t port = 0;
    ::close(BoundSocket(socketType, &port));
    return port;
}

bool LoopbackIpv6Works() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool works = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return works;
}

bool KeepaliveRunning(std::uint16_t localPort, std::uint16_t remotePort) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when ...",
    // addresses as HEXIP:HEXPORT; timer 2 is the keepalive timer.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer;
        fields >> slot >> local >> remote >> state >> queues >> timer;
        const auto port = [](const std::string& address) {
            const std::size_t colon = address.find(':');
            return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
        };
        if (port(local) == localPort && port(remote) == remotePort) return timer.rfind("02:", 0) == 0;
    }
    return false;
}

UdpPeer::UdpPeer() { fd_ = BoundSocket(SOCK_DGRAM, &port_); }

UdpPeer::~UdpPeer() { ::close(fd_); }

void UdpPeer::SendTo(std::uint16_t port, const Bytes& datagram) {
    const sockaddr_in to = Loopback(port);
    if (::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(datagram.size())) {
        throw std::runtime_error("sendto failed");
    }
}

std::optional<std::pair<Bytes, std::uint16_t>> UdpPeer::Receive(std::chrono::milliseconds timeout) {
    if (!WaitFor(fd_, POLLIN, timeout)) return std::nullopt;
    Bytes datagram(65536);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return std::nullopt;
    datagram.resize(static_cast<std::size_t>(n));
    return std::make_pair(std::move(datagram), ntohs(from.sin_port));
}

TcpStream::~TcpStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<TcpStream> TcpStream::Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return TcpStream(fd);
}

bool TcpStream::SendAll(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool TcpStream::ShutdownWrite() { return ::shutdown(fd_, SHUT_WR) == 0; }

std::optional<Bytes> TcpStream::ReceiveExactly(std::size_t size, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitFor(fd_, POLLIN, left)) return std::nullopt;
        const ssize_t n = ::recv(fd_, bytes.data() + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

bool TcpStream::WaitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t sink[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitFor(fd_, POLLIN, left)) return false;
        const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
    }
}

std::size_t TcpStream::SendWithoutWaiting(const std::uint8_t* bytes, std::size_t size) {
    const ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool TcpStream::WaitWritable(std::chrono::milliseconds timeout) { return WaitFor(fd_, POLLOUT, timeout); }

std::uint16_t TcpStream::PeerPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::uint16_t TcpStream::LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TcpListener::TcpListener() {
    fd_ = BoundSocket(SOCK_STREAM, &port_);
    // Room for every connection a tap makes at once (64) before the test accepts them.
    if (::listen(fd_, 128) != 0) throw std::runtime_error("listen failed");
}

TcpListener::~TcpListener() { ::close(fd_); }

std::optional<TcpStream> TcpListener::Accept(std::chrono::milliseconds timeout) {
    if (!WaitFor(fd_, POLLIN, timeout)) return std::nullopt;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return TcpStream(fd);
}

}  // namespace tamsel::tap::test

#include "sim/ethernet_link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <tamsel.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tamsel::sim {
namespace {

// Frames that share a datagram stay within what one Ethernet frame carries.
constexpr std::size_t kDatagramBudget = 1400;
constexpr std::size_t kMaxDatagram = 65536;
constexpr int kSlaveStartMs = 10000;
constexpr char kListening = 'L';

// A socket bound to (slave) or connected to (master) that address; -1 with
// *error set.
int OpenSocket(Network network, const xcpeth::HostPort& at, bool listen, std::string* error) {
    addrinfo hints{};
    hints.ai_socktype = network == Network::Udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (listen ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    const std::string where = xcpeth::FormatHostPort(at.host, at.port);
    if (const int failed = ::getaddrinfo(at.host.c_str(), std::to_string(at.port).c_str(), &hints, &found)) {
        *error = fmt::format("cannot resolve {}: {}", at.host, ::gai_strerror(failed));
        return -1;
    }
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0;
    if (ok && listen) {
        const int on = 1;
        if (network == Network::Tcp) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && (network == Network::Udp || ::listen(fd, 4) == 0);
    } else if (ok) {
        ok = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    }
    const int savedErrno = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        *error = fmt::format("cannot {} {}: {}", listen ? "listen at" : "reach", where, std::strerror(savedErrno));
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (network == Network::Tcp && !listen) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

}  // namespace

EthernetLink::EthernetLink(Network network, bool slave, int pipeIn, int pipeOut)
    : network_(network), slave_(slave), pipeIn_(pipeIn), pipeOut_(pipeOut), buffer_(kMaxDatagram) {}

EthernetLink::~EthernetLink() {
    for (int fd : {listening_, socket_, pipeOut_}) {
        if (fd >= 0) ::close(fd);
    }
}

std::unique_ptr<EthernetLink> EthernetLink::OpenSlave(const SimOptions& options, int pipeIn, int pipeOut,
                                                      std::string* error) {
    std::unique_ptr<EthernetLink> link(new EthernetLink(options.network, true, pipeIn, pipeOut));
    const int fd = OpenSocket(options.network, options.slaveAt, true, error);
    if (fd < 0) return nullptr;
    (options.network == Network::Udp ? link->socket_ : link->listening_) = fd;
    // Now the master may start.
    if (::write(pipeOut, &kListening, 1) != 1) {
        *error = "the master went away";
        return nullptr;
    }
    return link;
}

std::unique_ptr<EthernetLink> EthernetLink::OpenMaster(const SimOptions& options, int pipeIn, int pipeOut,
                                                       std::string* error) {
    std::unique_ptr<EthernetLink> link(new EthernetLink(options.network, false, pipeIn, pipeOut));
    pollfd waiting{pipeIn, POLLIN, 0};
    char said = 0;
    int ready;
    do {
        ready = ::poll(&waiting, 1, kSlaveStartMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || ::read(pipeIn, &said, 1) != 1 || said != kListening) {
        *error = "the slave did not start listening";
        return nullptr;
    }
    link->socket_ = OpenSocket(options.network, options.via ? *options.via : options.slaveAt, false, error);
    if (link->socket_ < 0) return nullptr;
    return link;
}

void EthernetLink::OnFrame(const xcpeth::Frame& frame) {
    Packet packet;
    packet.type = slave_ ? XcpFromMaster : XcpFromSlave;
    packet.bytes.assign(frame.packet, frame.packet + frame.length);
    received_.push_back(std::move(packet));
}

bool EthernetLink::Send(const Packet& packet) { return SendBurst({packet}); }

bool EthernetLink::SendBurst(const std::vector<Packet>& packets) {
    std::vector<std::uint8_t> bytes;
    for (const Packet& packet : packets) {
        const std::size_t frameSize = xcpeth::kHeaderSize + packet.bytes.size();
        if (network_ == Network::Udp && !bytes.empty() && bytes.size() + frameSize > kDatagramBudget) {
            if (!SendBytes(bytes)) return false;
            bytes.clear();
        }
        xcpeth::AppendFrame(bytes, counter_++, packet.bytes.data(), static_cast<std::uint16_t>(packet.bytes.size()));
    }
    return bytes.empty() || SendBytes(bytes);
}

bool EthernetLink::SendBytes(const std::vector<std::uint8_t>& bytes) {
    if (socket_ < 0) return false;
    if (network_ == Network::Udp) {
        ssize_t sent;
        if (slave_) {
            if (peerLength_ == 0) return false;  // no master heard yet
            sent = ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer_),
                            peerLength_);
        } else {
            sent = ::send(socket_, bytes.data(), bytes.size(), 0);
        }
        return sent == static_cast<ssize_t>(bytes.size());
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void EthernetLink::ReadSocket() {
    if (network_ == Network::Udp) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(socket_, buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                     &fromLength);
        // A refusal (nobody at the other end yet) brings nothing.
        if (n < 0) return;
        if (slave_) {
            peer_ = from;
            peerLength_ = fromLength;
        }
        // A datagram that does not parse is not XCP for us: dropped.
        xcpeth::SplitDatagram(buffer_.data(), static_cast<std::size_t>(n), *this);
        return;
    }
    const ssize_t n = ::read(socket_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
        closed_ = true;
        return;
    }
    framer_.Feed(buffer_.data(), static_cast<std::size_t>(n), *this);
}

std::optional<Packet> EthernetLink::Receive(std::chrono::milliseconds timeout) {
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + timeout;
    while (received_.empty() && !closed_) {
        // The slave also watches its pipe: the master closing it ends the session.
        pollfd waiting[2] = {{socket_ >= 0 ? socket_ : listening_, POLLIN, 0}, {slave_ ? pipeIn_ : -1, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        const int ready = ::poll(waiting, 2, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (waiting[1].revents != 0) {
            char ignored;
            if (::read(pipeIn_, &ignored, 1) <= 0) closed_ = true;
        }
        if (waiting[0].revents == 0) continue;
        if (socket_ < 0) {
            socket_ = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket_ >= 0) {
                const int on = 1;
                ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ::close(listening_);
                listening_ = -1;
            }
            continue;
        }
        ReadSocket();
    }
    if (received_.empty()) return std::nullopt;
    Packet packet = std::move(received_.front());
    received_.pop_front();
    return packet;
}

void EthernetLink::CloseOutput() {
    if (pipeOut_ >= 0) ::close(pipeOut_);
    pipeOut_ = -1;
    if (network_ == Network::Tcp && socket_ >= 0) ::shutdown(socket_, SHUT_WR);
}

}  // namespace tamsel::sim

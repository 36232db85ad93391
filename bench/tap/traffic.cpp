#include "traffic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tamsel::tapbench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kConnect[6] = {0x02, 0x00, 0x00, 0x00, 0xFF, 0x00};  // LEN 2, CTR, CONNECT mode 0
constexpr std::uint8_t kConnectAnswer[12] = {0x08, 0x00, 0x00, 0x00, 0xFF, 0x0D, 0x00, 0x08, 0x08, 0x00, 0x01, 0x01};
constexpr std::size_t kDaqPacket = 16;
constexpr std::size_t kDaqFrame = 4 + kDaqPacket;
constexpr int kFramesPerWrite = 64;
constexpr int kBufferBytes = 4 << 20;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int Socket(Transport transport) {
    const int fd = ::socket(AF_INET, (transport == Transport::Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kBufferBytes, sizeof kBufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBufferBytes, sizeof kBufferBytes);
    if (transport == Transport::Tcp) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

std::uint16_t BindLoopback(int fd) {
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("bind failed");
    }
    return ntohs(address.sin_port);
}

void ConnectLoopback(int fd, std::uint16_t port) {
    const sockaddr_in to = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, timeoutMs) > 0;
}

bool ReadExactly(int fd, std::uint8_t* bytes, std::size_t size, int timeoutMs) {
    std::size_t done = 0;
    while (done < size) {
        if (!WaitReadable(fd, timeoutMs)) return false;
        const ssize_t n = ::recv(fd, bytes + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

struct EchoSlave::State {
    Transport transport;
    int fd = -1;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::vector<int> connections;
};

EchoSlave::EchoSlave(Transport transport) : state_(new State) {
    state_->transport = transport;
    state_->fd = Socket(transport);
    port_ = BindLoopback(state_->fd);
    State* s = state_;
    if (transport == Transport::Udp) {
        s->threads.emplace_back([s] {
            std::uint8_t request[2048];
            while (!s->stop.load()) {
                if (!WaitReadable(s->fd, 50)) continue;
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = ::recvfrom(s->fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n <= 0) continue;
                ::sendto(s->fd, kConnectAnswer, sizeof kConnectAnswer, 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        });
        return;
    }
    ::listen(s->fd, 8);
    s->threads.emplace_back([s] {
        while (!s->stop.load()) {
            if (!WaitReadable(s->fd, 50)) continue;
            const int connection = ::accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            const int on = 1;
            ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            s->connections.push_back(connection);
            s->threads.emplace_back([s, connection] {
                std::uint8_t request[sizeof kConnect];
                while (!s->stop.load()) {
                    if (!WaitReadable(connection, 50)) continue;
                    if (!ReadExactly(connection, request, sizeof request, 1000)) return;
                    if (!WriteAll(connection, kConnectAnswer, sizeof kConnectAnswer)) return;
                }
            });
        }
    });
}

EchoSlave::~EchoSlave() {
    state_->stop = true;
    // The accepting thread adds threads: join it first, then the rest.
    state_->threads.front().join();
    for (std::size_t i = 1; i < state_->threads.size(); ++i) state_->threads[i].join();
    for (int fd : state_->connections) ::close(fd);
    ::close(state_->fd);
    delete state_;
}

struct BareForwarder::State {
    int listening = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> active{false};
    std::thread thread;
    void Idle() const {
        while (!active.load(std::memory_order_relaxed) && !stop.load(std::memory_order_relaxed)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

void BareForwarder::SetActive(bool active) { state_->active = active; }

BareForwarder::BareForwarder(Transport transport, std::uint16_t slavePort) : state_(new State) {
    State* s = state_;
    s->listening = Socket(transport);
    port_ = BindLoopback(s->listening);
    if (transport == Transport::Tcp) ::listen(s->listening, 4);
    s->thread = std::thread([s, transport, slavePort] {
        std::uint8_t bytes[65536];
        if (transport == Transport::Udp) {
            const int toSlave = Socket(transport);
            ConnectLoopback(toSlave, slavePort);
            sockaddr_in master{};
            socklen_t masterLength = 0;
            while (!s->stop.load(std::memory_order_relaxed)) {
                s->Idle();
                sockaddr_in from{};
                socklen_t length = sizeof from;
                ssize_t n = ::recvfrom(s->listening, bytes, sizeof bytes, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                       &length);
                if (n >= 0) {
                    master = from;
                    masterLength = length;
                    ::send(toSlave, bytes, static_cast<std::size_t>(n), 0);
                }
                n = ::recv(toSlave, bytes, sizeof bytes, MSG_DONTWAIT);
                if (n >= 0 && masterLength != 0) {
                    ::sendto(s->listening, bytes, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&master),
                             masterLength);
                }
            }
            ::close(toSlave);
            return;
        }
        // TCP: one master at a time, each with a slave connection of its own.
        while (!s->stop.load(std::memory_order_relaxed)) {
            if (!WaitReadable(s->listening, 50)) continue;
            const int fromMaster = ::accept4(s->listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (fromMaster < 0) continue;
            const int on = 1;
            ::setsockopt(fromMaster, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            const int toSlave = Socket(transport);
            ConnectLoopback(toSlave, slavePort);
            bool open = true;
            while (open && !s->stop.load(std::memory_order_relaxed)) {
                s->Idle();
                for (const auto& [from, to] : {std::pair{fromMaster, toSlave}, std::pair{toSlave, fromMaster}}) {
                    const ssize_t n = ::recv(from, bytes, sizeof bytes, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) open = false;
                    if (n > 0 && !WriteAll(to, bytes, static_cast<std::size_t>(n))) open = false;
                }
            }
            ::close(toSlave);
            ::close(fromMaster);
        }
    });
}

BareForwarder::~BareForwarder() {
    state_->stop = true;
    state_->thread.join();
    ::close(state_->listening);
    delete state_;
}

RoundTripper::RoundTripper(Transport transport, std::uint16_t port) : transport_(transport) {
    fd_ = Socket(transport);
    ConnectLoopback(fd_, port);
}

RoundTripper::~RoundTripper() { ::close(fd_); }

bool RoundTripper::Exchange(int count, std::vector<double>* nanoseconds) {
    std::uint8_t request[sizeof kConnect];
    std::memcpy(request, kConnect, sizeof request);
    std::uint8_t answer[2048];
    for (int i = 0; i < count; ++i) {
        ++counter_;
        request[2] = static_cast<std::uint8_t>(counter_);
        request[3] = static_cast<std::uint8_t>(counter_ >> 8);
        const auto start = Clock::now();
        if (::send(fd_, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return false;
        if (transport_ == Transport::Udp) {
            if (!WaitReadable(fd_, 2000) || ::recv(fd_, answer, sizeof answer, 0) != sizeof kConnectAnswer) return false;
        } else if (!ReadExactly(fd_, answer, sizeof kConnectAnswer, 2000)) {
            return false;
        }
        nanoseconds->push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    return true;
}

DaqSlave::DaqSlave(Transport transport) : transport_(transport) {
    fd_ = Socket(transport);
    port_ = BindLoopback(fd_);
    if (transport == Transport::Tcp) ::listen(fd_, 4);
}

DaqSlave::~DaqSlave() { ::close(fd_); }

namespace {

// A DAQ packet: PID 0, then the sequence number, then filler.
void FillDaqFrame(std::uint8_t* frame, std::uint32_t sequence) {
    frame[0] = kDaqPacket;
    frame[1] = 0;
    frame[2] = static_cast<std::uint8_t>(sequence);
    frame[3] = static_cast<std::uint8_t>(sequence >> 8);
    frame[4] = 0x00;
    std::memcpy(frame + 5, &sequence, sizeof sequence);
    std::memset(frame + 9, 0x5A, kDaqFrame - 9);
}

std::uint32_t SequenceOf(const std::uint8_t* frame) {
    std::uint32_t sequence;
    std::memcpy(&sequence, frame + 5, sizeof sequence);
    return sequence;
}

}  // namespace

FlowResult DaqSlave::Run(std::uint16_t tapPort, double seconds, int window, int perDatagram) {
    const int master = Socket(transport_);
    ConnectLoopback(master, tapPort);
    FlowResult result =
        transport_ == Transport::Udp ? RunUdp(master, seconds, window, perDatagram) : RunTcp(master, seconds);
    ::close(master);
    return result;
}

FlowResult DaqSlave::RunUdp(int master, double seconds, int window, int perDatagram) {
    FlowResult result;
    // The master's CONNECT shows the slave the tap's socket for this master.
    if (::send(master, kConnect, sizeof kConnect, 0) != sizeof kConnect || !WaitReadable(fd_, 5000)) return result;
    sockaddr_in tapSide{};
    socklen_t length = sizeof tapSide;
    std::uint8_t request[64];
    if (::recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&tapSide), &length) <= 0) return result;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&tapSide), length) != 0) return result;

    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> outOfOrder{0};
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        std::uint8_t datagram[65536];
        std::uint64_t expected = 0;
        // The master polls without sleeping, as a busy measurement tool
        // would: the tap never has to wake it, and the rate is the tap's.
        while (!stop.load(std::memory_order_relaxed)) {
            const ssize_t n = ::recv(master, datagram, sizeof datagram, MSG_DONTWAIT);
            if (n <= 0 || n % static_cast<ssize_t>(kDaqFrame) != 0) continue;
            for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(kDaqFrame)) {
                if (SequenceOf(datagram + at) != expected) outOfOrder.fetch_add(1, std::memory_order_relaxed);
                expected = SequenceOf(datagram + at) + 1ull;
            }
            received.fetch_add(static_cast<std::uint64_t>(n) / kDaqFrame, std::memory_order_release);
        }
    });

    std::vector<std::uint8_t> datagram(kDaqFrame * static_cast<std::size_t>(perDatagram));
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::uint64_t given = 0;  // lost packets given up on, so that the window moves on
    auto lastProgress = start;
    std::uint64_t lastReceived = 0;
    while (true) {
        const auto now = Clock::now();
        if (now >= end) break;
        const std::uint64_t got = received.load(std::memory_order_acquire);
        if (got != lastReceived) {
            lastReceived = got;
            lastProgress = now;
        }
        if (result.sent - got - given + static_cast<std::uint64_t>(perDatagram) <= static_cast<std::uint64_t>(window)) {
            for (int i = 0; i < perDatagram; ++i) {
                FillDaqFrame(datagram.data() + static_cast<std::size_t>(i) * kDaqFrame,
                             static_cast<std::uint32_t>(result.sent + static_cast<std::uint64_t>(i)));
            }
            if (::send(fd_, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size())) {
                result.sent += static_cast<std::uint64_t>(perDatagram);
            }
        } else if (now - lastProgress > std::chrono::milliseconds(200)) {
            given = result.sent - got;  // nothing moves: what is in flight is lost
        }
    }
    // What is still on its way arrives within a moment, or is lost.
    const auto drainUntil = Clock::now() + std::chrono::milliseconds(500);
    while (received.load() < result.sent && Clock::now() < drainUntil) std::this_thread::yield();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    receiver.join();
    result.received = received.load();
    result.outOfOrder = outOfOrder.load();
    return result;
}

FlowResult DaqSlave::RunTcp(int master, double seconds) {
    FlowResult result;
    if (!WaitReadable(fd_, 5000)) return result;
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return result;
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::uint64_t received = 0, outOfOrder = 0;
    std::thread receiver([&] {
        std::uint8_t bytes[kDaqFrame * kFramesPerWrite * 16];
        std::size_t held = 0;
        while (true) {
            const ssize_t n = ::recv(master, bytes + held, sizeof bytes - held, 0);
            if (n <= 0) return;
            held += static_cast<std::size_t>(n);
            std::size_t at = 0;
            for (; held - at >= kDaqFrame; at += kDaqFrame) {
                if (SequenceOf(bytes + at) != received) ++outOfOrder;
                ++received;
            }
            std::memmove(bytes, bytes + at, held - at);
            held -= at;
        }
    });
    std::uint8_t burst[kDaqFrame * kFramesPerWrite];
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        for (int i = 0; i < kFramesPerWrite; ++i) {
            FillDaqFrame(burst + i * kDaqFrame, static_cast<std::uint32_t>(result.sent + static_cast<std::uint64_t>(i)));
        }
        if (!WriteAll(connection, burst, sizeof burst)) break;
        result.sent += kFramesPerWrite;
    }
    // The slave closes; the tap closes the master's side once all is through.
    ::close(connection);
    receiver.join();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.received = received;
    result.outOfOrder = outOfOrder;
    return result;
}

}  // namespace tamsel::tapbench

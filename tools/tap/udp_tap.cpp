#include "tap/udp_tap.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "tap/session_capture.h"

namespace tamsel::tap {
namespace {

using asio::ip::udp;

// Room for any UDP payload (65507 bytes over IPv4, 65527 over IPv6).
constexpr std::size_t kMaxDatagram = 65536;
// Sessions the tap keeps at once; the one heard from least recently makes
// room for a new master.
constexpr std::size_t kMaxSessions = 64;
// A master not heard from, and not sent to, for this long is forgotten.
constexpr std::uint64_t kIdleSeconds = 60;
// Kernel buffers that absorb a burst of DAQ while the tap is busy; the
// system may grant less.
constexpr int kSocketBufferBytes = 4 << 20;

constexpr std::uint8_t kPidDisconnect = 0xFE;
constexpr std::uint8_t kPidPositiveResponse = 0xFF;

void EnlargeBuffers(udp::socket& socket) {
    asio::error_code ignored;
    socket.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
}

}  // namespace

struct UdpTap::Session {
    Session(asio::io_context& io, const udp::endpoint& masterAt, TapContext context)
        : master(masterAt),
          toSlave(io),
          capture(context.sink, context.notes, context.stats, EndpointText(masterAt)),
          buffer(kMaxDatagram) {}
    udp::endpoint master;
    udp::socket toSlave;
    SessionCapture capture;
    std::vector<std::uint8_t> buffer;  // the slave's datagram being received
    std::uint64_t lastHeard = 0;       // in sweeps
    bool connected = false;            // false again once its DISCONNECT was answered
    bool closed = false;
};

UdpTap::UdpTap(asio::io_context& io, const udp::endpoint& listen, const udp::endpoint& slave, TapContext context)
    : io_(io),
      listen_(io),
      slave_(slave),
      slaveText_(EndpointText(slave)),
      context_(context),
      sweepTimer_(io),
      buffer_(kMaxDatagram) {
    listen_.open(listen.protocol());
    EnlargeBuffers(listen_);
    listen_.bind(listen);
}

UdpTap::~UdpTap() = default;

void UdpTap::Start() {
    ReceiveFromMasters();
    SweepIdleSessions();
}

void UdpTap::ReceiveFromMasters() {
    listen_.async_receive_from(asio::buffer(buffer_), from_, [this](const asio::error_code& error, std::size_t size) {
        if (stopped_ || error == asio::error::operation_aborted) return;
        // An unconnected socket reports no ICMP errors; anything else that
        // fails one receive (no buffer space) says nothing about the next.
        if (!error) FromMaster(size);
        ReceiveFromMasters();
    });
}

void UdpTap::FromMaster(std::size_t size) {
    Session* session = SessionFor(from_);
    if (session == nullptr) {
        ++context_.stats.toSlave.notForwarded;
        return;
    }
    session->lastHeard = sweeps_;
    SendToSlave(*session, size);
    if (!session->connected) {
        session->connected = true;
        context_.notes.Connected(session->capture.Master(), slaveText_);
    }
    session->capture.Datagram(Direction::ToSlave, buffer_.data(), size);
}

void UdpTap::SendToSlave(Session& session, std::size_t size) {
    asio::error_code error;
    session.toSlave.send(asio::buffer(buffer_.data(), size), 0, error);
    if (error == asio::error::connection_refused) {
        // The refusal of an earlier datagram, reported now instead of this
        // one being sent: note it, and send this one again.
        session.capture.SlaveUnreachable(slaveText_, "port unreachable");
        session.toSlave.send(asio::buffer(buffer_.data(), size), 0, error);
    }
    if (error) ++context_.stats.toSlave.notForwarded;
}

UdpTap::Session* UdpTap::SessionFor(const udp::endpoint& master) {
    if (lastSession_ != nullptr && lastSession_->master == master) return lastSession_;
    if (const auto known = sessions_.find(master); known != sessions_.end()) {
        lastSession_ = known->second.get();
        return lastSession_;
    }
    if (sessions_.size() >= kMaxSessions) {
        const auto quietest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second->lastHeard < b.second->lastHeard;
        });
        Forget(quietest->second, fmt::format("more than {} masters", kMaxSessions));
    }
    auto session = std::make_shared<Session>(io_, master, context_);
    asio::error_code error;
    session->toSlave.open(slave_.protocol(), error);
    // Connected, so that the slave's ICMP refusals come back to this socket.
    if (!error) session->toSlave.connect(slave_, error);
    if (error) {
        session->capture.SlaveUnreachable(slaveText_, error.message());
        return nullptr;
    }
    EnlargeBuffers(session->toSlave);
    ++context_.stats.masters;
    sessions_.emplace(master, session);
    lastSession_ = session.get();
    ReceiveFromSlave(session);
    return lastSession_;
}

void UdpTap::ReceiveFromSlave(SessionPtr session) {
    Session& s = *session;
    s.toSlave.async_receive(asio::buffer(s.buffer), [this, session = std::move(session)](
                                                         const asio::error_code& error, std::size_t size) mutable {
        if (stopped_ || session->closed || error == asio::error::operation_aborted) return;
        if (!error) {
            FromSlave(*session, size);
        } else if (error == asio::error::connection_refused) {
            session->capture.SlaveUnreachable(slaveText_, "port unreachable");
        } else if (error != asio::error::no_buffer_space) {
            Forget(session, error.message());
            return;
        }
        ReceiveFromSlave(std::move(session));
    });
}

void UdpTap::FromSlave(Session& session, std::size_t size) {
    session.lastHeard = sweeps_;
    asio::error_code error;
    listen_.send_to(asio::buffer(session.buffer.data(), size), session.master, 0, error);
    if (error) ++context_.stats.toMaster.notForwarded;
    session.capture.Datagram(Direction::ToMaster, session.buffer.data(), size);
    // UDP has no connection to close: a DISCONNECT that the slave confirmed
    // ends the session as the engineer sees it.
    if (session.connected && session.capture.LastPid(Direction::ToSlave) == kPidDisconnect &&
        session.capture.LastPid(Direction::ToMaster) == kPidPositiveResponse) {
        session.connected = false;
        context_.notes.Disconnected(session.capture.Master(), "");
    }
}

void UdpTap::SweepIdleSessions() {
    sweepTimer_.expires_after(std::chrono::seconds(1));
    sweepTimer_.async_wait([this](const asio::error_code& error) {
        if (stopped_ || error) return;
        ++sweeps_;
        std::vector<SessionPtr> idle;
        for (const auto& [master, session] : sessions_) {
            if (sweeps_ - session->lastHeard >= kIdleSeconds) idle.push_back(session);
        }
        for (const SessionPtr& session : idle) Forget(session, fmt::format("idle {} s", kIdleSeconds));
        SweepIdleSessions();
    });
}

void UdpTap::Forget(SessionPtr session, const std::string& why) {
    if (session->connected) context_.notes.Disconnected(session->capture.Master(), why);
    session->closed = true;
    asio::error_code ignored;
    session->toSlave.close(ignored);
    if (lastSession_ == session.get()) lastSession_ = nullptr;
    sessions_.erase(session->master);
}

void UdpTap::Stop() {
    if (stopped_) return;
    std::vector<SessionPtr> all;
    for (const auto& [master, session] : sessions_) all.push_back(session);
    for (const SessionPtr& session : all) Forget(session, "tap stopping");
    stopped_ = true;
    asio::error_code ignored;
    sweepTimer_.cancel();
    listen_.close(ignored);
}

}  // namespace tamsel::tap

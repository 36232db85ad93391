#include "tap/udp_tap.h"

#include <asio/post.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tap/error_text.h"
#include "tap/port_claim.h"
#include "tap/session_capture.h"

namespace tamsel::tap {
namespace {

using asio::ip::udp;

// Sessions the tap keeps at once; the one heard from least recently makes
// room for a new master, but never one that a datagram of the batch being
// forwarded belongs to: a batch holds fewer masters than this.
constexpr std::size_t kMaxSessions = 64;
static_assert(DatagramBatch::kSlots < kMaxSessions, "a new master must find a session outside its batch to evict");
// Kernel buffers that absorb a burst of DAQ while the tap is busy; the
// system may grant less.
constexpr int kSocketBufferBytes = 4 << 20;
// Batches taken from one socket before the others get their turn.
constexpr int kBatchesPerTurn = 4;

constexpr std::uint8_t kPidDisconnect = 0xFE;
constexpr std::uint8_t kPidPositiveResponse = 0xFF;

void Prepare(udp::socket& socket) {
    asio::error_code ignored;
    socket.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
    // Batches are taken and sent without waiting; a full socket is waited
    // for briefly by the batch itself.
    socket.non_blocking(true, ignored);
}

}  // namespace

struct UdpTap::Session {
    Session(asio::io_context& io, const udp::endpoint& masterAt, TapContext context)
        : master(masterAt), toSlave(io), capture(context.sink, context.notes, context.stats, EndpointText(masterAt)) {}
    udp::endpoint master;
    udp::socket toSlave;
    SessionCapture capture;
    std::chrono::steady_clock::time_point lastHeard;  // from the master or the slave
    std::uint64_t batch = 0;      // the last batch from masters that had a datagram of it
    bool connected = false;       // false again once its DISCONNECT was answered
    bool closed = false;
};

UdpTap::UdpTap(asio::io_context& io, const udp::endpoint& listen, const udp::endpoint& slave, TapContext context)
    : io_(io), listen_(io), slave_(slave), slaveText_(EndpointText(slave)), context_(context), sweepTimer_(io) {
    listen_.open(listen.protocol());
    Prepare(listen_);
    ClaimPortAlone(listen_);
    listen_.bind(listen);
}

UdpTap::~UdpTap() = default;

void UdpTap::Start() {
    WaitForMasters();
    SweepIdleSessions();
}

void UdpTap::WaitForMasters() {
    listen_.async_wait(udp::socket::wait_read, [this](const asio::error_code& error) {
        if (stopped_ || error == asio::error::operation_aborted) return;
        DrainMasters();
    });
}

// Readiness comes once per arrival, so the socket is read until it is
// empty; a socket that stays busy is read again after the others' turn.
void UdpTap::DrainMasters() {
    for (int turn = 0; turn < kBatchesPerTurn; ++turn) {
        const int count = batch_.Receive(listen_.native_handle());
        // An unconnected socket reports no ICMP refusals; another failure
        // (no buffer space) says nothing about the next datagram.
        if (count <= 0) {
            WaitForMasters();
            return;
        }
        ForwardFromMasters();
        // Fewer than a batch: the socket was empty when the kernel stopped.
        if (count < DatagramBatch::kSlots) {
            WaitForMasters();
            return;
        }
    }
    asio::post(io_, [this] {
        if (!stopped_) DrainMasters();
    });
}

void UdpTap::ForwardFromMasters() {
    const int count = batch_.Count();
    const auto now = std::chrono::steady_clock::now();
    ++batches_;
    batchSessions_.assign(static_cast<std::size_t>(count), nullptr);
    for (int i = 0; i < count; ++i) {
        udp::endpoint from;
        const std::size_t length = std::min<std::size_t>(batch_.SourceLength(i), from.capacity());
        std::memcpy(from.data(), batch_.Source(i), length);
        from.resize(length);
        const SessionPtr& session = batchSessions_[static_cast<std::size_t>(i)] = SessionFor(from);
        if (session != nullptr) {
            session->lastHeard = now;
            session->batch = batches_;
        }
    }
    // Runs of datagrams from one master go out in one call.
    for (int first = 0; first < count;) {
        const SessionPtr& session = batchSessions_[static_cast<std::size_t>(first)];
        int last = first + 1;
        while (last < count && batchSessions_[static_cast<std::size_t>(last)] == session) ++last;
        if (session == nullptr || session->closed) {
            context_.stats.toSlave.notForwarded += static_cast<std::uint64_t>(last - first);
        } else {
            context_.stats.toSlave.notForwarded += static_cast<std::uint64_t>(
                batch_.Send(session->toSlave.native_handle(), first, last, nullptr, 0,
                            [&] { session->capture.SlaveUnreachable(slaveText_, "port unreachable"); }));
        }
        first = last;
    }
    // Then they are logged, in the order they came.
    for (int i = 0; i < count; ++i) {
        Session* session = batchSessions_[static_cast<std::size_t>(i)].get();
        if (session == nullptr || session->closed) continue;
        if (!session->connected) {
            session->connected = true;
            context_.notes.Connected(session->capture.Master(), slaveText_);
        }
        session->capture.Datagram(Direction::ToSlave, batch_.Data(i), batch_.Size(i));
    }
    batchSessions_.clear();
}

UdpTap::SessionPtr UdpTap::SessionFor(const udp::endpoint& master) {
    if (lastSession_ != nullptr && lastSession_->master == master) return lastSession_;
    if (const auto known = sessions_.find(master); known != sessions_.end()) {
        lastSession_ = known->second;
        return lastSession_;
    }
    if (sessions_.size() >= kMaxSessions) {
        SessionPtr quietest;
        for (const auto& [at, session] : sessions_) {
            if (session->batch == batches_) continue;  // its datagram is on its way
            if (quietest == nullptr || session->lastHeard < quietest->lastHeard) quietest = session;
        }
        Forget(quietest, fmt::format("more than {} masters", kMaxSessions));
    }
    auto session = std::make_shared<Session>(io_, master, context_);
    asio::error_code error;
    session->toSlave.open(slave_.protocol(), error);
    // Connected, so that the slave's ICMP refusals come back to this socket.
    if (!error) session->toSlave.connect(slave_, error);
    if (error) {
        session->capture.SlaveUnreachable(slaveText_, ErrorText(error));
        return nullptr;
    }
    Prepare(session->toSlave);
    ++context_.stats.masters;
    sessions_.emplace(master, session);
    lastSession_ = session;
    WaitForSlave(session);
    return session;
}

void UdpTap::WaitForSlave(SessionPtr session) {
    udp::socket& socket = session->toSlave;
    socket.async_wait(udp::socket::wait_read, [this, session = std::move(session)](const asio::error_code& error) {
        if (stopped_ || session->closed || error == asio::error::operation_aborted) return;
        DrainSlave(session);
    });
}

void UdpTap::DrainSlave(const SessionPtr& session) {
    for (int turn = 0; turn < kBatchesPerTurn; ++turn) {
        const int count = batch_.Receive(session->toSlave.native_handle());
        if (count < 0 && batch_.Failure() == ReceiveFailure::Refused) {
            session->capture.SlaveUnreachable(slaveText_, "port unreachable");
            continue;
        }
        if (count < 0 && batch_.Failure() == ReceiveFailure::Other) {
            Forget(session, batch_.FailureText());
            return;
        }
        if (count > 0) ForwardFromSlave(*session);
        if (count < DatagramBatch::kSlots) {
            WaitForSlave(session);
            return;
        }
    }
    asio::post(io_, [this, session] {
        if (!stopped_ && !session->closed) DrainSlave(session);
    });
}

void UdpTap::ForwardFromSlave(Session& session) {
    const int count = batch_.Count();
    session.lastHeard = std::chrono::steady_clock::now();
    context_.stats.toMaster.notForwarded += static_cast<std::uint64_t>(batch_.Send(
        listen_.native_handle(), 0, count, session.master.data(), session.master.size(), [] {}));
    for (int i = 0; i < count; ++i) {
        session.capture.Datagram(Direction::ToMaster, batch_.Data(i), batch_.Size(i));
        // UDP has no connection to close: a DISCONNECT that the slave
        // confirmed ends the session as the engineer sees it.
        if (session.connected && session.capture.LastPid(Direction::ToSlave) == kPidDisconnect &&
            session.capture.LastPid(Direction::ToMaster) == kPidPositiveResponse) {
            session.connected = false;
            context_.notes.Disconnected(session.capture.Master(), "");
        }
    }
}

// Every second, or four times within a shorter idle time-out: an idle master
// is forgotten at most a second, or a quarter of its time-out, late.
void UdpTap::SweepIdleSessions() {
    if (!context_.IdleTimeout()) return;
    sweepTimer_.expires_after(std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(1),
                                                                          context_.Idle() / 4));
    sweepTimer_.async_wait([this](const asio::error_code& error) {
        if (stopped_ || error) return;
        const auto now = std::chrono::steady_clock::now();
        std::vector<SessionPtr> idle;
        for (const auto& [master, session] : sessions_) {
            if (now - session->lastHeard >= context_.Idle()) idle.push_back(session);
        }
        for (const SessionPtr& session : idle) Forget(session, context_.IdleText());
        SweepIdleSessions();
    });
}

void UdpTap::Forget(SessionPtr session, const std::string& why) {
    if (session->connected) context_.notes.Disconnected(session->capture.Master(), why);
    session->closed = true;
    asio::error_code ignored;
    session->toSlave.close(ignored);
    if (lastSession_ == session) lastSession_ = nullptr;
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

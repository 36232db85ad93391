// XCP on UDP through the tap: masters send to the listening socket; each
// master address gets a socket of its own towards the slave, so several
// masters work at once and each gets the slave's answers, and the DAQ that
// the slave streams unasked, on the socket the slave last heard it from.
// Datagrams are forwarded as they came, a burst at a time, then logged.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tap/datagram_batch.h"
#include "tap/tap_context.h"

namespace tamsel::tap {

class UdpTap {
public:
    // Throws asio::system_error when it cannot listen there.
    UdpTap(asio::io_context& io, const asio::ip::udp::endpoint& listen, const asio::ip::udp::endpoint& slave,
           TapContext context);
    ~UdpTap();
    asio::ip::udp::endpoint ListeningOn() const { return listen_.local_endpoint(); }
    void Start();
    // Notes each session's end and closes every socket.
    void Stop();

private:
    struct Session;
    using SessionPtr = std::shared_ptr<Session>;

    void WaitForMasters();
    void DrainMasters();
    void ForwardFromMasters();
    SessionPtr SessionFor(const asio::ip::udp::endpoint& master);
    void WaitForSlave(SessionPtr session);
    void DrainSlave(const SessionPtr& session);
    void ForwardFromSlave(Session& session);
    void SweepIdleSessions();
    void Forget(SessionPtr session, const std::string& why);

    asio::io_context& io_;
    asio::ip::udp::socket listen_;
    asio::ip::udp::endpoint slave_;
    std::string slaveText_;
    TapContext context_;
    asio::steady_timer sweepTimer_;
    std::uint64_t batches_ = 0;  // batches from masters so far
    // One batch for every socket: each is forwarded and logged before the
    // next socket is read.
    DatagramBatch batch_;
    std::vector<SessionPtr> batchSessions_;
    std::map<asio::ip::udp::endpoint, SessionPtr> sessions_;
    SessionPtr lastSession_;  // most datagrams come from the master before
    bool stopped_ = false;
};

}  // namespace tamsel::tap

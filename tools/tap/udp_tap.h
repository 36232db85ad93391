// XCP on UDP through the tap: masters send to the listening socket; each
// master address gets a socket of its own towards the slave, so several
// masters work at once and each gets the slave's answers, and the DAQ that
// the slave streams unasked, on the socket the slave last heard it from.
// Datagrams are forwarded as they came, then logged.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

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

    void ReceiveFromMasters();
    void FromMaster(std::size_t size);
    Session* SessionFor(const asio::ip::udp::endpoint& master);
    void ReceiveFromSlave(SessionPtr session);
    void FromSlave(Session& session, std::size_t size);
    void SendToSlave(Session& session, std::size_t size);
    void SweepIdleSessions();
    void Forget(SessionPtr session, const std::string& why);

    asio::io_context& io_;
    asio::ip::udp::socket listen_;
    asio::ip::udp::endpoint slave_;
    std::string slaveText_;
    TapContext context_;
    asio::steady_timer sweepTimer_;
    std::uint64_t sweeps_ = 0;  // seconds since start, as the sweep counts them
    std::vector<std::uint8_t> buffer_;
    asio::ip::udp::endpoint from_;
    std::map<asio::ip::udp::endpoint, SessionPtr> sessions_;
    Session* lastSession_ = nullptr;  // most datagrams come from the master before
    bool stopped_ = false;
};

}  // namespace tamsel::tap

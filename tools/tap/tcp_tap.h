// XCP on TCP through the tap: each master connection accepted gets a
// connection of its own to the slave. A side that ends its stream has that
// passed on to the other (a half-close), whose answers still come back; the
// two connections are closed once both sides have ended, or either fails.
// Each direction moves through one buffer of its own: the next
// read waits until the last write is done, so a peer that stops reading holds
// its sender back (TCP's own flow control) instead of filling the tap.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <set>
#include <string>

#include "tap/session_capture.h"
#include "tap/tap_context.h"

namespace tamsel::tap {

class TcpTap {
public:
    // Throws asio::system_error when it cannot listen there.
    TcpTap(asio::io_context& io, const asio::ip::tcp::endpoint& listen, const asio::ip::tcp::endpoint& slave,
           TapContext context);
    ~TcpTap();
    asio::ip::tcp::endpoint ListeningOn() const { return acceptor_.local_endpoint(); }
    void Start();
    // Notes each connection's end and closes them all.
    void Stop();

private:
    class Connection;
    friend class Connection;
    void Accept();

    asio::io_context& io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::endpoint slave_;
    std::string slaveText_;
    TapContext context_;
    asio::steady_timer acceptRetry_;
    std::set<std::shared_ptr<Connection>> connections_;
    bool stopped_ = false;
};

}  // namespace tamsel::tap

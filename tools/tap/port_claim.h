// The tap's listening sockets keep their port to themselves: a second tap, or
// a tap started on a local slave's port, must fail to start rather than share
// the port and split the masters between two listeners. What keeps a port to
// one socket differs between systems (port_claim_linux.cpp,
// port_claim_win32.cpp), and so do the errors that a taken port gives.
#pragma once

#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <string>

namespace tamsel::tap {

// Between open and bind.
void ClaimPortAlone(asio::ip::tcp::acceptor& acceptor);
void ClaimPortAlone(asio::ip::udp::socket& socket);

// Why the tap cannot listen, in words; a port that is taken says so.
std::string ListenFailureText(const asio::error_code& error);

}  // namespace tamsel::tap

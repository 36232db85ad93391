// Linux never lets two listening sockets share a port unless both ask to
// (SO_REUSEPORT), and SO_REUSEADDR only lets a restarted tap bind while the
// connections of the one before it linger in TIME_WAIT.
#include "tap/port_claim.h"

#include "tap/error_text.h"

namespace tamsel::tap {

void ClaimPortAlone(asio::ip::tcp::acceptor& acceptor) { acceptor.set_option(asio::socket_base::reuse_address(true)); }

void ClaimPortAlone(asio::ip::udp::socket&) {}

// A taken port is EADDRINUSE, "Address already in use".
std::string ListenFailureText(const asio::error_code& error) { return ErrorText(error); }

}  // namespace tamsel::tap

// On Windows SO_REUSEADDR lets another socket bind a port that is already
// listening, and a socket without SO_EXCLUSIVEADDRUSE can have its port taken
// over that way. So the tap never sets the first and always the second: a
// later socket on its port fails to bind, and so does the tap on a port that
// another program holds.
#include "tap/port_claim.h"

#include "tap/error_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>

namespace tamsel::tap {
namespace {

using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;

}  // namespace

void ClaimPortAlone(asio::ip::tcp::acceptor& acceptor) { acceptor.set_option(ExclusiveAddressUse(true)); }

void ClaimPortAlone(asio::ip::udp::socket& socket) { socket.set_option(ExclusiveAddressUse(true)); }

// The system's words for a taken port say little ("Only one usage of each
// socket address ..."; under Wine, nothing at all), and those for one that
// another socket keeps to itself speak of access ("An attempt was made to
// access a socket in a way forbidden by its access permissions"): these say
// what happened, with the code.
std::string ListenFailureText(const asio::error_code& error) {
    const std::string code = " (error " + std::to_string(error.value()) + ")";
    if (error == asio::error::address_in_use) {
        return "the port is in use: another program, or another tap, listens on it" + code;
    }
    // A port that another socket holds exclusively, or one of the ranges that
    // the system keeps for itself (Hyper-V, WinNAT), refuses a bind this way.
    if (error == asio::error::access_denied) {
        return "the port is in use: another program keeps it to itself, or the system reserves it (netsh "
               "interface ipv4 show excludedportrange protocol=tcp lists what it reserves)" + code;
    }
    return ErrorText(error);
}

}  // namespace tamsel::tap

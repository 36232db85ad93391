#include "tap/own_address.h"

#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>

namespace tamsel::tap {
namespace {

using asio::ip::address;
using asio::ip::udp;

// An IPv4 address written as IPv6 (::ffff:127.0.0.1) is the IPv4 one.
address Plain(const address& at) {
    if (at.is_v6() && at.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, at.to_v6());
    }
    return at;
}

// What the system sends to in place of an unspecified address: this machine.
address Destination(const address& at) {
    if (!at.is_unspecified()) return at;
    return at.is_v4() ? address(asio::ip::address_v4::loopback()) : address(asio::ip::address_v6::loopback());
}

// An address is this machine's when a socket can be bound to it.
bool OnThisMachine(asio::io_context& io, const address& at) {
    if (at.is_loopback()) return true;
    udp::socket probe(io);
    asio::error_code error;
    probe.open(at.is_v4() ? udp::v4() : udp::v6(), error);
    if (!error) probe.bind(udp::endpoint(at, 0), error);
    return !error;
}

// Whether a socket listening on `::` also takes IPv4: the system's default,
// as a fresh socket has it.
bool Ipv6WildcardTakesIpv4(asio::io_context& io) {
    udp::socket probe(io);
    asio::error_code error;
    probe.open(udp::v6(), error);
    if (error) return false;
    asio::ip::v6_only only;
    probe.get_option(only, error);
    return !error && !only.value();
}

}  // namespace

bool IsOwnAddress(asio::io_context& io, const address& listenAddress, std::uint16_t listenPort,
                  const address& slaveAddress, std::uint16_t slavePort) {
    if (listenPort != slavePort) return false;
    const address listen = Plain(listenAddress);
    const address slave = Destination(Plain(slaveAddress));
    if (listen == slave) return true;
    if (!listen.is_unspecified()) return false;
    const bool familyCovered = listen.is_v4() ? slave.is_v4() : slave.is_v6() || Ipv6WildcardTakesIpv4(io);
    return familyCovered && OnThisMachine(io, slave);
}

}  // namespace tamsel::tap

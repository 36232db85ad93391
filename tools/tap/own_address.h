// Whether the slave's address is one the tap itself listens on, so that what
// the tap sends on would come straight back to it, round and round. A
// wildcard listening address (0.0.0.0, ::) stands for every address of this
// machine, and :: for its IPv4 ones too unless the socket is IPv6 only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>

#include <cstdint>

namespace tamsel::tap {

bool IsOwnAddress(asio::io_context& io, const asio::ip::address& listenAddress, std::uint16_t listenPort,
                  const asio::ip::address& slaveAddress, std::uint16_t slavePort);

template <typename Endpoint>
bool IsOwnAddress(asio::io_context& io, const Endpoint& listen, const Endpoint& slave) {
    return IsOwnAddress(io, listen.address(), listen.port(), slave.address(), slave.port());
}

}  // namespace tamsel::tap

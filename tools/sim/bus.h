// The simulated link between master and slave: by default a pair of pipes
// carrying packets framed as [traffic type][length, 2 bytes little-endian][bytes].
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "os/os.h"

namespace tamsel::sim {

namespace os = tools::os;

struct Packet {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> bytes;
};

// What joins the two roles: the pipes below, or XCP on Ethernet
// (sim/ethernet_link.h).
class Link {
public:
    virtual ~Link() = default;
    virtual bool Send(const Packet& packet) = 0;
    // Packets sent together: on UDP they share datagrams.
    virtual bool SendBurst(const std::vector<Packet>& packets);
    // The next packet, or nullopt on time-out; sets Closed() when the peer is gone.
    virtual std::optional<Packet> Receive(std::chrono::milliseconds timeout) = 0;
    virtual bool Closed() const = 0;
    virtual void CloseOutput() = 0;
    // Whether the slave's DAQ, events and service requests travel on the
    // link. The pipes carry only commands and their answers; a network
    // carries everything, as it would between a real master and slave.
    virtual bool CarriesUnsolicited() const = 0;
};

class Bus final : public Link {
public:
    Bus(os::PipeEnd in, os::PipeEnd out) : in_(in), out_(out) {}
    bool Send(const Packet& packet) override;
    std::optional<Packet> Receive(std::chrono::milliseconds timeout) override;
    bool Closed() const override { return closed_; }
    void CloseOutput() override;
    bool CarriesUnsolicited() const override { return false; }

private:
    bool ReadExactly(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);
    os::PipeEnd in_;
    os::PipeEnd out_;
    bool closed_ = false;
};

}  // namespace tamsel::sim

// The simulated link between master and slave: a pair of pipes carrying
// packets framed as [traffic type][length, 2 bytes little-endian][bytes].
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tamsel::sim {

struct Packet {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> bytes;
};

class Bus {
public:
    Bus(int in, int out) : in_(in), out_(out) {}
    bool Send(const Packet& packet);
    // The next packet, or nullopt on time-out; sets Closed() when the peer is gone.
    std::optional<Packet> Receive(std::chrono::milliseconds timeout);
    bool Closed() const { return closed_; }
    void CloseOutput();

private:
    bool ReadExactly(std::uint8_t* data, std::size_t size);
    int in_;
    int out_;
    bool closed_ = false;
};

}  // namespace tamsel::sim

#include "sim/bus.h"

#include <algorithm>

namespace tamsel::sim {
namespace {

// A peer that began a packet and sends no more of it for this long is gone.
constexpr std::chrono::milliseconds kRestOfPacket{10000};

}  // namespace

bool Link::SendBurst(const std::vector<Packet>& packets) {
    for (const Packet& packet : packets) {
        if (!Send(packet)) return false;
    }
    return true;
}

bool Bus::Send(const Packet& packet) {
    std::vector<std::uint8_t> frame(3 + packet.bytes.size());
    frame[0] = packet.type;
    frame[1] = static_cast<std::uint8_t>(packet.bytes.size() & 0xFF);
    frame[2] = static_cast<std::uint8_t>(packet.bytes.size() >> 8);
    std::copy(packet.bytes.begin(), packet.bytes.end(), frame.begin() + 3);
    return os::WriteToPipe(out_, frame.data(), frame.size());
}

// Once a packet has begun, the rest of it follows at once: the peer writes
// each packet whole.
bool Bus::ReadExactly(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
    std::size_t done = 0;
    while (done < size) {
        const long n = os::ReadFromPipe(in_, data + done, size - done, timeout);
        if (n < 0 && done == 0) return false;
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
        timeout = kRestOfPacket;
    }
    return true;
}

std::optional<Packet> Bus::Receive(std::chrono::milliseconds timeout) {
    if (closed_) return std::nullopt;
    std::uint8_t header[3];
    if (!ReadExactly(header, sizeof header, timeout)) return std::nullopt;
    Packet packet;
    packet.type = header[0];
    packet.bytes.resize(static_cast<std::size_t>(header[1] | header[2] << 8));
    if (!ReadExactly(packet.bytes.data(), packet.bytes.size(), kRestOfPacket)) {
        closed_ = true;
        return std::nullopt;
    }
    return packet;
}

void Bus::CloseOutput() {
    os::ClosePipe(out_);
    out_ = os::kNoPipe;
}

}  // namespace tamsel::sim

#include "sim/bus.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tamsel::sim {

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
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(out_, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Bus::ReadExactly(std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(in_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Packet> Bus::Receive(std::chrono::milliseconds timeout) {
    if (closed_) return std::nullopt;
    pollfd waiting{in_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    std::uint8_t header[3];
    if (!ReadExactly(header, sizeof header)) return std::nullopt;
    Packet packet;
    packet.type = header[0];
    packet.bytes.resize(static_cast<std::size_t>(header[1] | header[2] << 8));
    if (!ReadExactly(packet.bytes.data(), packet.bytes.size())) return std::nullopt;
    return packet;
}

void Bus::CloseOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

}  // namespace tamsel::sim

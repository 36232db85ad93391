/*
 * Moves packets between the roles over a socket, with the launcher's pipes used for start-up and
 * shutdown. Outgoing packets pass through SendBurst, which frames them, to SendBytes, which picks
 * the socket call. Incoming bytes go from ReadSocket to the datagram splitter or the stream
 * framer; these call back OnFrame, which queues packets in received_ for Receive to hand out one
 * at a time. Once closed_ is set, Receive first drains that queue and then returns nullopt without
 * waiting.
 */
#include "sim/ethernet_link.h"

#include <tamsel.h>

#include <fmt/format.h>

#include <algorithm>

namespace tamsel::sim {
namespace {

// Frames that share a datagram stay within what one Ethernet frame carries.
constexpr std::size_t kDatagramBudget = 1400;
// A UDP length field has 16 bits, so a whole datagram fits. On TCP this is just the most that one
// read takes.
constexpr std::size_t kMaxDatagram = 65536;
constexpr std::chrono::milliseconds kSlaveStart{10000};
constexpr char kListening = 'L';

// A socket bound to (slave) or connected to (master) that address; kNoSocket
// with *error set.
os::Socket OpenSocket(Network network, const xcpeth::HostPort& at, bool listen, std::string* error) {
    return os::OpenSocket(network == Network::Udp, at.host, at.port, listen, error);
}

}  // namespace

EthernetLink::EthernetLink(Network network, bool slave, os::PipeEnd pipeIn, os::PipeEnd pipeOut)
    : network_(network), slave_(slave), pipeIn_(pipeIn), pipeOut_(pipeOut), buffer_(kMaxDatagram) {}

// After CloseOutput, or when a socket was not opened, these calls get kNoPipe or kNoSocket, so
// they have to accept those values.
EthernetLink::~EthernetLink() {
    os::CloseSocket(listening_);
    os::CloseSocket(socket_);
    os::ClosePipe(pipeOut_);
}

std::unique_ptr<EthernetLink> EthernetLink::OpenSlave(const SimOptions& options, os::PipeEnd pipeIn,
                                                      os::PipeEnd pipeOut, std::string* error) {
    // Built before the socket is opened, so that a failure return closes pipeOut through the
    // destructor and the master's wait can end before its time-out.
    std::unique_ptr<EthernetLink> link(new EthernetLink(options.network, true, pipeIn, pipeOut));
    const os::Socket socket = OpenSocket(options.network, options.slaveAt, true, error);
    // A UDP socket can receive as soon as it is bound and becomes socket_. A TCP one only listens,
    // and waits in listening_ until Receive accepts the master.
    if (socket == os::kNoSocket) return nullptr;
    (options.network == Network::Udp ? link->socket_ : link->listening_) = socket;
    // Now the master may start.
    if (!os::WriteToPipe(pipeOut, &kListening, 1)) {
        *error = "the master went away";
        return nullptr;
    }
    return link;
}

std::unique_ptr<EthernetLink> EthernetLink::OpenMaster(const SimOptions& options, os::PipeEnd pipeIn,
                                                       os::PipeEnd pipeOut, std::string* error) {
    std::unique_ptr<EthernetLink> link(new EthernetLink(options.network, false, pipeIn, pipeOut));
    char said = 0;
    // This has to come before the socket is opened: a TCP connect made before the slave listens
    // would be refused. A time-out, a closed pipe and a wrong byte all count as failure.
    if (os::ReadFromPipe(pipeIn, &said, 1, kSlaveStart) != 1 || said != kListening) {
        *error = "the slave did not start listening";
        return nullptr;
    }
    link->socket_ = OpenSocket(options.network, options.via ? *options.via : options.slaveAt, false, error);
    if (link->socket_ == os::kNoSocket) return nullptr;
    return link;
}

// The frame does not carry our packet type, so it follows from the side we are on: what a slave
// receives came from the master. The bytes are copied because buffer_ is reused by the next read.
void EthernetLink::OnFrame(const xcpeth::Frame& frame) {
    Packet packet;
    packet.type = slave_ ? XcpFromMaster : XcpFromSlave;
    packet.bytes.assign(frame.packet, frame.packet + frame.length);
    received_.push_back(std::move(packet));
}

bool EthernetLink::Send(const Packet& packet) { return SendBurst({packet}); }

// With 4-byte headers and 8-byte packets, each frame takes 12 bytes: 116 of them make 1392, and
// the next would reach 1404, so the datagram goes out first. A packet too big for the budget still
// goes, in a datagram of its own. TCP sends the whole burst in one call. The counter steps per
// packet, not per datagram, and wraps from 65535 to 0.
bool EthernetLink::SendBurst(const std::vector<Packet>& packets) {
    std::vector<std::uint8_t> bytes;
    for (const Packet& packet : packets) {
        const std::size_t frameSize = xcpeth::kHeaderSize + packet.bytes.size();
        if (network_ == Network::Udp && !bytes.empty() && bytes.size() + frameSize > kDatagramBudget) {
            if (!SendBytes(bytes)) return false;
            bytes.clear();
        }
        xcpeth::AppendFrame(bytes, counter_++, packet.bytes.data(), static_cast<std::uint16_t>(packet.bytes.size()));
    }
    return bytes.empty() || SendBytes(bytes);
}

bool EthernetLink::SendBytes(const std::vector<std::uint8_t>& bytes) {
    // True of a TCP slave until Receive has accepted the master.
    if (socket_ == os::kNoSocket) return false;
    if (network_ == Network::Udp && slave_) {
        if (peer_.length == 0) return false;  // no master heard yet
        return os::SendDatagram(socket_, bytes.data(), bytes.size(), peer_);
    }
    // The UDP master comes here too: its socket is connected, so it needs no address.
    return os::SendAll(socket_, bytes.data(), bytes.size());
}

void EthernetLink::ReadSocket() {
    if (network_ == Network::Udp) {
        os::PeerAddress from;
        const long n = os::ReceiveDatagram(socket_, buffer_.data(), buffer_.size(), &from);
        // A refusal (nobody at the other end yet) brings nothing.
        if (n < 0) return;
        if (slave_) peer_ = from;
        // A datagram that does not parse is not XCP for us: dropped.
        xcpeth::SplitDatagram(buffer_.data(), static_cast<std::size_t>(n), *this);
        return;
    }
    const long n = os::ReceiveStream(socket_, buffer_.data(), buffer_.size());
    if (n <= 0) {
        closed_ = true;
        return;
    }
    // A read may end in the middle of a frame; framer_ is a member so that the rest can be joined
    // to it on a later read.
    framer_.Feed(buffer_.data(), static_cast<std::size_t>(n), *this);
}

// The deadline is fixed once, so wake-ups that bring no packet do not lengthen the wait. Time left
// is rounded up, 0.4 ms to 1 ms, so that the wait does not give up early. A zero time-out still
// polls once.
std::optional<Packet> EthernetLink::Receive(std::chrono::milliseconds timeout) {
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + timeout;
    while (received_.empty() && !closed_) {
        // The slave also watches its pipe: the master closing it ends the session.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        const int ready = os::WaitForInput(socket_ != os::kNoSocket ? socket_ : listening_,
                                           slave_ ? pipeIn_ : os::kNoPipe,
                                           std::max(left, std::chrono::milliseconds(0)));
        if (ready == 0) break;
        if ((ready & os::kPipeReady) != 0) {
            char ignored;
            // Only the end of the pipe matters; a byte that arrives is thrown away. Socket input
            // reported in the same wake-up is still read below.
            if (os::ReadFromPipe(pipeIn_, &ignored, 1, std::chrono::milliseconds(0)) == 0) closed_ = true;
        }
        if ((ready & os::kSocketReady) == 0) continue;
        if (socket_ == os::kNoSocket) {
            socket_ = os::AcceptConnection(listening_);
            if (socket_ != os::kNoSocket) {
                // One master per session: closing the listener turns further connections away. If
                // the accept failed, the listener stays and the loop waits again.
                os::CloseSocket(listening_);
                listening_ = os::kNoSocket;
            }
            continue;
        }
        ReadSocket();
    }
    if (received_.empty()) return std::nullopt;
    Packet packet = std::move(received_.front());
    received_.pop_front();
    return packet;
}

void EthernetLink::CloseOutput() {
    os::ClosePipe(pipeOut_);
    pipeOut_ = os::kNoPipe;
    // Only the sending direction is shut, so answers under way can still be read. UDP has no end
    // of stream to send; there the closed pipe is the signal.
    if (network_ == Network::Tcp && socket_ != os::kNoSocket) os::ShutdownOutput(socket_);
}

}  // namespace tamsel::sim

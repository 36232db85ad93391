// The traffic the benchmark sends through the tap and straight to the slave:
// CONNECT round trips, and a DAQ stream the slave sends as fast as the master
// takes it. Everything on 127.0.0.1, the slave on a thread of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace tamsel::tapbench {

enum class Transport { Udp, Tcp };

// A slave that answers every CONNECT with its 8-byte response, over UDP or
// TCP, until destroyed.
class EchoSlave {
public:
    explicit EchoSlave(Transport transport);
    ~EchoSlave();
    EchoSlave(const EchoSlave&) = delete;
    EchoSlave& operator=(const EchoSlave&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    struct State;
    State* state_;
    std::uint16_t port_ = 0;
};

// The floor for a tap on this machine: a forwarder thread that does nothing
// but move bytes between a master and the slave, polling without ever
// sleeping, with no framing, logging or event loop. What the tap adds above
// it is the tap's own cost; the rest is the kernel's.
class BareForwarder {
public:
    BareForwarder(Transport transport, std::uint16_t slavePort);
    ~BareForwarder();
    BareForwarder(const BareForwarder&) = delete;
    BareForwarder& operator=(const BareForwarder&) = delete;
    std::uint16_t Port() const { return port_; }
    // It polls only while active, so that it takes no core from the others' turns.
    void SetActive(bool active);

private:
    struct State;
    State* state_;
    std::uint16_t port_ = 0;
};

// A master connected to 127.0.0.1:port that times CONNECT exchanges.
class RoundTripper {
public:
    RoundTripper(Transport transport, std::uint16_t port);
    ~RoundTripper();
    RoundTripper(const RoundTripper&) = delete;
    RoundTripper& operator=(const RoundTripper&) = delete;
    // Appends the round trip of each exchange, in ns; false if an answer did not come.
    bool Exchange(int count, std::vector<double>* nanoseconds);

private:
    int fd_ = -1;
    Transport transport_;
    std::uint16_t counter_ = 0;
};

struct FlowResult {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t outOfOrder = 0;
    double seconds = 0;
    double PacketsPerSecond() const { return seconds > 0 ? static_cast<double>(received) / seconds : 0; }
};

// A slave that streams DAQ to a master through the tap, for a time: each
// packet a 16-byte DAQ packet in a frame of its own, perDatagram frames to a
// datagram (UDP) or 64 frames to a write (TCP). On UDP the slave keeps at most window packets
// in flight, so that a tap that keeps up loses nothing and one that does not
// shows as a lower rate; on TCP the connection itself holds the slave back.
class DaqSlave {
public:
    explicit DaqSlave(Transport transport);  // listening, before the tap starts
    ~DaqSlave();
    DaqSlave(const DaqSlave&) = delete;
    DaqSlave& operator=(const DaqSlave&) = delete;
    std::uint16_t Port() const { return port_; }
    // The master connects through the tap at tapPort; then the stream runs.
    FlowResult Run(std::uint16_t tapPort, double seconds, int window, int perDatagram);

private:
    FlowResult RunUdp(int master, double seconds, int window, int perDatagram);
    FlowResult RunTcp(int master, double seconds);
    Transport transport_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tamsel::tapbench

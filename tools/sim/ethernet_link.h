// XCP on Ethernet between the simulated master and slave: real UDP or TCP
// sockets, each packet behind its LEN/CTR header, each side counting what it
// sends. The UDP slave answers, and streams its DAQ to, the master address it
// last heard from, as slaves do. The launcher's pipes stay for two things:
// the slave says on its pipe when it is listening, and the master closing its
// pipe ends the slave.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "sim/bus.h"
#include "os/os.h"
#include "sim/sim_options.h"
#include "xcp_eth/xcp_eth_framing.h"

namespace tamsel::sim {

class EthernetLink final : public Link, private xcpeth::FrameSink {
public:
    // Binds (and for TCP accepts later) at options.slaveAt; nullptr with
    // *error set when it cannot.
    static std::unique_ptr<EthernetLink> OpenSlave(const SimOptions& options, os::PipeEnd pipeIn,
                                                   os::PipeEnd pipeOut, std::string* error);
    // Waits until the slave listens, then sends to options.via or the slave.
    static std::unique_ptr<EthernetLink> OpenMaster(const SimOptions& options, os::PipeEnd pipeIn,
                                                    os::PipeEnd pipeOut, std::string* error);
    ~EthernetLink() override;

    bool Send(const Packet& packet) override;
    bool SendBurst(const std::vector<Packet>& packets) override;
    std::optional<Packet> Receive(std::chrono::milliseconds timeout) override;
    bool Closed() const override { return closed_; }
    void CloseOutput() override;
    bool CarriesUnsolicited() const override { return true; }

private:
    EthernetLink(Network network, bool slave, os::PipeEnd pipeIn, os::PipeEnd pipeOut);
    void OnFrame(const xcpeth::Frame& frame) override;
    bool SendBytes(const std::vector<std::uint8_t>& bytes);
    void ReadSocket();

    Network network_;
    bool slave_;
    os::PipeEnd pipeIn_;
    os::PipeEnd pipeOut_;
    os::Socket listening_ = os::kNoSocket;  // the TCP slave's, until the master connects
    os::Socket socket_ = os::kNoSocket;
    os::PeerAddress peer_;  // the UDP slave's master, last heard
    xcpeth::StreamFramer framer_;
    std::deque<Packet> received_;
    std::vector<std::uint8_t> buffer_;
    std::uint16_t counter_ = 0;
    bool closed_ = false;
};

}  // namespace tamsel::sim

// What tamsel-sim was asked to simulate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os/os.h"
#include "xcp_eth/host_port.h"

namespace tamsel::sim {

namespace os = tools::os;

enum class Role { Launcher, Master, Slave };

// How master and slave reach each other: pipes, or XCP on Ethernet.
enum class Network { None, Udp, Tcp };

struct SimOptions {
    double durationSeconds = 2.0;  // length of the XCP measurement; CCP measures half as long
    double rateHz = 50.0;          // DAQ packets per second
    bool flood = false;            // DAQ as fast as the slave can log
    std::string logPath;           // where each producer appends what it sent
    std::vector<std::string> comments;  // extra comments, logged first
    Network network = Network::None;
    xcpeth::HostPort slaveAt;           // where the slave listens
    std::optional<xcpeth::HostPort> via;  // where the master sends instead (a tap)
    bool noLog = false;                 // log nothing through Tamsel: a tap does
    // Set when the launcher starts a producer process.
    Role role = Role::Launcher;
    os::PipeEnd busIn = os::kNoPipe;
    os::PipeEnd busOut = os::kNoPipe;
};

// nullopt with *exitCode set: 0 after --help, 2 after a usage error.
std::optional<SimOptions> ParseSimOptions(int argc, char** argv, int* exitCode);

// The arguments that hand the same options to a producer process.
std::vector<std::string> ProducerArguments(const SimOptions& options, Role role, os::PipeEnd busIn,
                                           os::PipeEnd busOut);

}  // namespace tamsel::sim

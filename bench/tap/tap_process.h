// One tamsel-tap process (this build's test copy) for a run: started on a port
// the system picks, stopped with SIGINT, its summary read back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::tapbench {

struct TapSummary {
    std::uint64_t toSlavePackets = 0;
    std::uint64_t toMasterPackets = 0;
    std::uint64_t notLogged = 0;     // refused for lack of room
    std::uint64_t notForwarded = 0;  // datagrams the tap could not send on
    std::string line;
};

class TapProcess {
public:
    // "--udp" or "--tcp"; the slave is on 127.0.0.1:slavePort; extra: more
    // of the tap's options.
    TapProcess(const std::string& transport, std::uint16_t slavePort, const std::vector<std::string>& extra = {});
    ~TapProcess();
    TapProcess(const TapProcess&) = delete;
    TapProcess& operator=(const TapProcess&) = delete;
    std::uint16_t Port() const { return port_; }
    // SIGINT, then the summary it prints; false if it did not end well.
    bool Stop(TapSummary* summary);

private:
    bool ReadLine(std::string* line, int timeoutMs);
    pid_t pid_ = -1;
    int stderr_ = -1;
    std::string pending_;
    std::uint16_t port_ = 0;
};

}  // namespace tamsel::tapbench

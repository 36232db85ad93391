// The benchmark's child processes: one tamsel-tap process (this build's test
// copy) for a run, started on a port the system picks, stopped with SIGINT,
// its summary read back; and a producer stopped while it holds the library's
// lock (this build's lock holder).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::tapbench {

// A child with its standard error read line by line and its standard input a
// pipe; killed if still running when destroyed.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // The next line on its standard error; false on time-out or its end.
    bool ReadLine(std::string* line, int timeoutMs);
    void Signal(int signal);
    void CloseStdin();
    // True when it exited with status 0.
    bool Wait();

private:
    pid_t pid_ = -1;
    int stderr_ = -1;
    int stdin_ = -1;
    std::string pending_;
};

struct TapSummary {
    std::uint64_t toSlavePackets = 0;
    std::uint64_t toMasterPackets = 0;
    std::uint64_t notLogged = 0;     // refused by the library: no room, or its lock not had in time
    std::uint64_t notQueued = 0;     // the tap's logging queue had no room
    std::uint64_t notForwarded = 0;  // datagrams the tap could not send on
    std::string line;
};

class TapProcess {
public:
    // "--udp" or "--tcp"; the slave is on 127.0.0.1:slavePort; extra: more
    // of the tap's options.
    TapProcess(const std::string& transport, std::uint16_t slavePort, const std::vector<std::string>& extra = {});
    std::uint16_t Port() const { return port_; }
    // SIGINT, then the summary it prints; false if it did not end well.
    bool Stop(TapSummary* summary);

private:
    ChildProcess child_;
    std::uint16_t port_ = 0;
};

// Holds the capture area's lock from construction until Release: every
// library call meanwhile waits out the lock's time-out.
class LockHolder {
public:
    LockHolder();
    bool Release();

private:
    ChildProcess child_;
};

// Whether this build has the lock holder (it comes with the tests).
bool HaveLockHolder();

}  // namespace tamsel::tapbench

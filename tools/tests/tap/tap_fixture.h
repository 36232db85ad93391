// The processes of a tap test: tamsel-monitor taking this build's records
// as JSON lines, and tamsel-tap between the test's peers. Each waits on what
// the tool says (a line on standard error, a record in the output file),
// never on a sleep.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "loopback.h"
#include "support/test_files.h"
#include "support/tool_process.h"

namespace tamsel::tap::test {

struct Record {
    int type = 0;
    Bytes bytes;       // a packet's bytes
    std::string text;  // a comment's text
};

std::vector<Record> PacketsOf(const std::vector<Record>& records);
std::vector<std::string> CommentsOf(const std::vector<Record>& records);
Record Packet(int type, const Bytes& bytes);
bool operator==(const Record& a, const Record& b);
std::ostream& operator<<(std::ostream& out, const Record& record);

class Monitor {
public:
    explicit Monitor(const tools::test::TempDir& dir);  // capture on for every kind, ring cleared
    bool Started() const { return started_; }
    // Waits until the output holds a comment containing part.
    bool WaitForComment(const std::string& part, std::chrono::milliseconds timeout = kNetTimeout);
    // Stops the monitor and returns everything it took, in order.
    std::vector<Record> Stop();
    const std::string& Stderr() const { return process_->StderrSoFar(); }

private:
    std::vector<Record> ReadOutput() const;
    std::string outputPath_;
    std::unique_ptr<tools::test::ToolProcess> process_;
    bool started_ = false;
};

class Tap {
public:
    // tamsel-tap with these arguments; waits for its "listening on" line.
    explicit Tap(const std::vector<std::string>& args);
    bool Started() const { return port_ != 0; }
    std::uint16_t Port() const { return port_; }
    // Sends the signal and waits for the exit code.
    int Stop(int signal);
    // Its last line on standard error, without "tamsel-tap: ".
    std::string Summary() const;
    const std::string& Stderr() const { return process_->StderrSoFar(); }
    // The tap's resident memory in KiB, from /proc.
    long ResidentKib() const;
    // Stops the tap (SIGSTOP) and waits until it is stopped: what is sent to
    // it meanwhile waits in its sockets, to be taken together. Thaw resumes it.
    bool Freeze();
    void Thaw();

private:
    std::unique_ptr<tools::test::ToolProcess> process_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
};

std::vector<std::string> TapArgs(const char* transport, std::uint16_t slavePort);

}  // namespace tamsel::tap::test

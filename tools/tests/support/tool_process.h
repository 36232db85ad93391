// Runs the tools as real processes: standard error comes back over a pipe,
// line by line, so tests wait on what a tool says rather than on sleeps.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tamsel::tools::test {

inline constexpr std::chrono::milliseconds kToolTimeout{60000};

class ToolProcess {
public:
    // Starts argv[0] with argv; its standard output goes to stdoutPath
    // ("/dev/null" when empty; kStdoutPipe: a pipe that the test reads with
    // ReadStdoutToEnd, or leaves unread to hold the tool back), its standard
    // input is a pipe from the test.
    static std::unique_ptr<ToolProcess> Start(const std::vector<std::string>& argv,
                                              const std::string& stdoutPath = "");
    static constexpr const char* kStdoutPipe = "|pipe|";
    ~ToolProcess();

    bool Started() const { return pid_ > 0; }
    // Reads standard-error lines until one starts with `prefix`; false on
    // time-out or end of output. Every line read is kept in StderrSoFar().
    bool WaitForStderrLine(const std::string& prefix, std::chrono::milliseconds timeout = kToolTimeout);
    // Exit code after the process ended (reading the rest of standard error),
    // 128 + signal when killed, -1 on time-out. (On Windows, standard error's
    // line ends read as on Linux.)
    int Wait(std::chrono::milliseconds timeout = kToolTimeout);
    // On Windows every signal is a console control event (Ctrl-Break, or
    // Ctrl-C where Break cannot be sent), which the tools take as SIGINT.
    void Signal(int signal);
    // Ends it at once, as Wireshark ends an extcap on Windows (TerminateProcess;
    // SIGKILL on Linux).
    void Terminate();
    void WriteStdin(const std::string& text);
    void CloseStdin();
    // Everything the tool writes to its standard output pipe until it closes it.
    std::string ReadStdoutToEnd(std::chrono::milliseconds timeout = kToolTimeout);
    const std::string& StderrSoFar() const { return stderr_; }

private:
    struct System;  // what one system needs besides
    ToolProcess();
    bool ReadMore(std::chrono::steady_clock::time_point deadline);
    int pid_ = -1;
    int stderrFd_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string stderr_;
    std::size_t scanned_ = 0;
    bool exited_ = false;
    int exitCode_ = -1;
    std::unique_ptr<System> system_;
};

struct RunResult {
    int exitCode = -1;
    std::string stderrText;
};

// Runs a tool to its end.
RunResult RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath = "",
                  std::chrono::milliseconds timeout = kToolTimeout);

}  // namespace tamsel::tools::test

/*
 * Starts child processes and talks to them through two pipes, one from their standard error and
 * one to their standard input. TapProcess learns its port from the first line the tap prints, and
 * Stop sends SIGINT, reads to the end of the output and takes the counts from the last line.
 * LockHolder waits for the line "locked" and ends its child by closing the input pipe. Both rely
 * on the exact wording of those lines.
 */
#include "tap_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace tamsel::tapbench {
namespace {

// Reads the digits directly before the first occurrence of words, which therefore has to begin
// with the space: " packet" in "12 packets" gives 12. Without the words, or without a digit before
// them, the result is 0.
std::uint64_t NumberBefore(const std::string& line, const std::string& words) {
    const std::size_t at = line.find(words);
    if (at == std::string::npos) return 0;
    std::size_t start = at;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
    return start < at ? std::stoull(line.substr(start, at - start)) : 0;
}

std::vector<std::string> TapArgs(const std::string& transport, std::uint16_t slavePort,
                                 const std::vector<std::string>& extra) {
    std::vector<std::string> args = {TAMSEL_TAP_PATH, transport, "--listen", "127.0.0.1:0", "--slave",
                                     "127.0.0.1:" + std::to_string(slavePort)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

#ifdef TAMSEL_LOCK_HOLDER_PATH
constexpr const char* kLockHolderPath = TAMSEL_LOCK_HOLDER_PATH;
#else
constexpr const char* kLockHolderPath = nullptr;
#endif

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args) {
    // Close-on-exec keeps the pipe ends out of other children; a stray copy of a write end would
    // hold back the end of file that ReadLine and Release depend on. The dup2 copies at 0 and 2 do
    // not inherit the flag.
    int errPipe[2], inPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    // posix_spawn wants writable strings, and copy must live until the call is done.
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent closes the child's ends, or it would itself keep the error pipe open and never
    // read its end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    ::close(inPipe[0]);
    stderr_ = errPipe[0];
    stdin_ = inPipe[1];
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) ::close(stderr_);
    if (stdin_ >= 0) ::close(stdin_);
}

// Bytes read past a newline wait in pending_ for the next call. The time-out starts afresh with
// each poll, and a last piece without a newline is not returned.
bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
    while (true) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        pollfd waiting{stderr_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(stderr_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

void ChildProcess::CloseStdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
}

bool ChildProcess::Wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return false;
    // Once reaped, the id may belong to another process, so neither Signal nor the destructor may
    // use it.
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TapProcess::TapProcess(const std::string& transport, std::uint16_t slavePort, const std::vector<std::string>& extra)
    : child_(TapArgs(transport, slavePort, extra)) {
    std::string line;
    if (!child_.ReadLine(&line, 20000)) throw std::runtime_error("tamsel-tap did not start");
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(R"(listening on \w+ 127\.0\.0\.1:(\d+),)"))) {
        throw std::runtime_error("tamsel-tap said: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
}

bool TapProcess::Stop(TapSummary* summary) {
    child_.Signal(SIGINT);
    std::string line;
    while (child_.ReadLine(&line, 20000)) summary->line = line;
    // Waiting only after the output has been read keeps the child from blocking on a full pipe.
    const bool exited = child_.Wait();
    const std::string& s = summary->line;
    summary->toSlavePackets = NumberBefore(s, " packet");
    // Both directions count packets, so the search for the second number starts at its own
    // heading.
    const std::size_t back = s.find("slave to master ");
    summary->toMasterPackets = back == std::string::npos ? 0 : NumberBefore(s.substr(back), " packet");
    summary->notLogged = NumberBefore(s, " refused by the library");
    summary->notQueued = NumberBefore(s, " not logged: the logging queue was full");
    summary->notForwarded = NumberBefore(s, " datagram");
    return exited && s.find(" in ") != std::string::npos;
}

bool HaveLockHolder() { return kLockHolderPath != nullptr; }

// Without a lock holder in the build, the path that does not exist makes ChildProcess throw.
LockHolder::LockHolder() : child_({kLockHolderPath != nullptr ? kLockHolderPath : "/nonexistent"}) {
    std::string line;
    if (!child_.ReadLine(&line, 20000) || line != "locked") throw std::runtime_error("the lock holder said: " + line);
}

bool LockHolder::Release() {
    // The end of its input is the child's cue to finish.
    child_.CloseStdin();
    return child_.Wait();
}

}  // namespace tamsel::tapbench

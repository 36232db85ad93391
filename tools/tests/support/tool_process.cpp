#include "support/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tamsel::tools::test {

struct ToolProcess::System {};

ToolProcess::ToolProcess() = default;

std::unique_ptr<ToolProcess> ToolProcess::Start(const std::vector<std::string>& argv,
                                                const std::string& stdoutPath) {
    std::unique_ptr<ToolProcess> process(new ToolProcess());
    int errPipe[2], inPipe[2], outPipe[2] = {-1, -1};
    const bool pipedOut = stdoutPath == kStdoutPipe;
    if (::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) return process;
    if (pipedOut && ::pipe2(outPipe, O_CLOEXEC) != 0) return process;
    ::signal(SIGPIPE, SIG_IGN);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    if (pipedOut) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (std::string& arg : copy) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) process->pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    ::close(inPipe[0]);
    process->stderrFd_ = errPipe[0];
    process->stdinFd_ = inPipe[1];
    if (pipedOut) {
        ::close(outPipe[1]);
        process->stdoutFd_ = outPipe[0];
    }
    return process;
}

ToolProcess::~ToolProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stderrFd_ >= 0) ::close(stderrFd_);
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

bool ToolProcess::ReadMore(std::chrono::steady_clock::time_point deadline) {
    if (stderrFd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{stderrFd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(stderrFd_, buffer, sizeof buffer);
    if (n <= 0) {
        ::close(stderrFd_);
        stderrFd_ = -1;
        return false;
    }
    stderr_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

int ToolProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    if (exited_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadMore(deadline)) {
    }
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exited_ = true;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        // Standard error closed: the process is ending; wait for its status.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ToolProcess::Signal(int signal) {
    if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

void ToolProcess::Terminate() { Signal(SIGKILL); }

void ToolProcess::WriteStdin(const std::string& text) {
    if (stdinFd_ >= 0) (void)!::write(stdinFd_, text.data(), text.size());
}

void ToolProcess::CloseStdin() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
}

std::string ToolProcess::ReadStdoutToEnd(std::chrono::milliseconds timeout) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (stdoutFd_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{stdoutFd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[65536];
        const ssize_t n = ::read(stdoutFd_, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(stdoutFd_);
            stdoutFd_ = -1;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        // Standard error must not fill up meanwhile: keep taking it too.
        pollfd err{stderrFd_, POLLIN, 0};
        if (stderrFd_ >= 0 && ::poll(&err, 1, 0) > 0) ReadMore(deadline);
    }
    return out;
}

}  // namespace tamsel::tools::test

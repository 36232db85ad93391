// Helper processes on Linux: posix_spawn of this binary with pipes on stdin and
// stdout.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/child_process.h"

// Starts a helper with its stdin and stdout on pipes and lets the parent talk to it line by line.
// Spawn looks up the running binary and goes through SpawnProgram, which returns a LinuxChild
// owning the pid and the parent's two pipe ends. ReadLine and Wait drain the output pipe into the
// same buffer_, so lines that arrive during Wait can still be read afterwards. A started child
// keeps its positive pid_ until Wait or Kill reaps it; from then on status_ holds the result.
extern char** environ;

namespace tamsel::test {
namespace {

class LinuxChild final : public ChildProcess {
public:
    LinuxChild(pid_t pid, int toChild, int fromChild) : pid_(pid), toChild_(toChild), fromChild_(fromChild) {}
    ~LinuxChild() override {
        // A positive pid_ means the child is not reaped yet; Kill also collects it, so no zombie
        // stays.
        if (pid_ > 0) Kill();
        if (toChild_ >= 0) close(toChild_);
        if (fromChild_ >= 0) close(fromChild_);
    }

    // Serves buffer_ first and reads only while it holds no newline. False means time-out, end of
    // output or an error; text still lacking its newline stays in buffer_.
    bool ReadLine(std::string* line, std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                *line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return true;
            }
            if (fromChild_ < 0) return false;
            // Looks at least once, even when the time is already up.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fromChild_, POLLIN, 0};
            const int ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            // After a signal the next round works out the remaining time afresh, so interruptions
            // do not extend the deadline.
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char chunk[4096];
            const ssize_t n = read(fromChild_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    bool WriteLine(const std::string& line) override {
        const std::string data = line + "\n";
        std::size_t done = 0;
        while (done < data.size()) {
            // A pipe may take only part of the data; done marks where the next write goes on.
            const ssize_t n = write(toChild_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Returns -1 on time-out and may then be called again. Once the child is reaped, the stored
    // status_ comes back at once.
    int Wait(std::chrono::milliseconds timeout) override {
        if (pid_ <= 0) return status_;
        // The helper's exit is the end of its output; only then is it reaped.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fromChild_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            pollfd p{fromChild_, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return -1;
            char chunk[4096];
            const ssize_t n = read(fromChild_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fromChild_);
                fromChild_ = -1;
            } else {
                // Output must be drained while waiting: a helper blocked on a full pipe would
                // never reach its exit.
                buffer_.append(chunk, static_cast<std::size_t>(n));
            }
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // An exit with 3 gives 3; death by signal 9 gives 128 + 9 = 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

    void Kill() override {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = 128 + SIGKILL;
        // The kernel may reuse a reaped pid, so it is forgotten here; a later Wait returns the
        // stored 137.
        pid_ = -1;
    }

    void Freeze() override { kill(pid_, SIGSTOP); }
    void Thaw() override { kill(pid_, SIGCONT); }
    int Pid() const override { return pid_; }

private:
    pid_t pid_;
    int toChild_;
    int fromChild_;
    int status_ = -1;
    std::string buffer_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::string& helper,
                                                  const std::vector<std::string>& args) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::abort();
    // readlink writes no terminating zero; the size passed above leaves room for it.
    self[n] = 0;
    std::vector<std::string> all{"--tamsel-helper=" + helper};
    all.insert(all.end(), args.begin(), args.end());
    return SpawnProgram(self, all);
}

std::unique_ptr<ChildProcess> ChildProcess::SpawnProgram(const std::string& program,
                                                         const std::vector<std::string>& args, Stderr stderrTo) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (stderrTo == Stderr::AmongLines) posix_spawn_file_actions_adddup2(&actions, out[1], 2);

    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    // The parent never dies of a write to a helper that already ended.
    signal(SIGPIPE, SIG_IGN);
    return std::make_unique<LinuxChild>(pid, in[1], out[0]);
}

}  // namespace tamsel::test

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

std::uint64_t NumberBefore(const std::string& line, const std::string& words) {
    const std::size_t at = line.find(words);
    if (at == std::string::npos) return 0;
    std::size_t start = at;
    while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
    return start < at ? std::stoull(line.substr(start, at - start)) : 0;
}

}  // namespace

TapProcess::TapProcess(const std::string& transport, std::uint16_t slavePort, const std::vector<std::string>& extra) {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> args = {TAMSEL_TAP_PATH, transport, "--listen", "127.0.0.1:0", "--slave",
                                     "127.0.0.1:" + std::to_string(slavePort)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    stderr_ = errPipe[0];
    if (error != 0) throw std::runtime_error(std::string("cannot start tamsel-tap: ") + std::strerror(error));
    std::string line;
    if (!ReadLine(&line, 20000)) throw std::runtime_error("tamsel-tap did not start");
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(R"(listening on \w+ 127\.0\.0\.1:(\d+),)"))) {
        throw std::runtime_error("tamsel-tap said: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
}

TapProcess::~TapProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) ::close(stderr_);
}

bool TapProcess::ReadLine(std::string* line, int timeoutMs) {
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

bool TapProcess::Stop(TapSummary* summary) {
    ::kill(pid_, SIGINT);
    std::string line;
    while (ReadLine(&line, 20000)) summary->line = line;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    const std::string& s = summary->line;
    summary->toSlavePackets = NumberBefore(s, " packet") ;
    const std::size_t back = s.find("slave to master ");
    summary->toMasterPackets = back == std::string::npos ? 0 : NumberBefore(s.substr(back), " packet");
    summary->notLogged = NumberBefore(s, " not logged");
    summary->notForwarded = NumberBefore(s, " datagram");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && s.find(" in ") != std::string::npos;
}

}  // namespace tamsel::tapbench

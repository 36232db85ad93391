// tamsel-sim: starts a simulated master and a simulated slave as two producer
// processes of their own (this program again, with --role), joined by pipes or
// by XCP on Ethernet, and waits for both.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "sim/ethernet_link.h"
#include "sim/roles.h"
#include "sim/sim_options.h"

extern char** environ;

namespace {

using namespace tamsel::sim;

// The bus fds of a producer sit here in the child; every other fd of the
// launcher is close-on-exec.
constexpr int kChildBusIn = 3;
constexpr int kChildBusOut = 4;

// A pipe whose ends are close-on-exec and above the fds a child gets, so
// that moving them into place never collides.
bool MakePipe(int ends[2]) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
        ::close(raw[i]);
        if (ends[i] < 0) return false;
    }
    return true;
}

pid_t StartProducer(const SimOptions& options, Role role, int busIn, int busOut) {
    std::vector<std::string> args = {"/proc/self/exe"};
    for (const std::string& arg : ProducerArguments(options, role, kChildBusIn, kChildBusOut)) {
        args.push_back(arg);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, busIn, kChildBusIn);
    posix_spawn_file_actions_adddup2(&actions, busOut, kChildBusOut);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fmt::print(stderr, "tamsel-sim: cannot start the {}: {}\n",
                   role == Role::Master ? "master" : "slave", std::strerror(error));
        return -1;
    }
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;
}

int Launch(const SimOptions& options) {
    if (!options.logPath.empty()) {
        // A fresh log for this run; the producers append to it.
        const int fd = ::open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fmt::print(stderr, "tamsel-sim: cannot write {}: {}\n", options.logPath, std::strerror(errno));
            return 1;
        }
        ::close(fd);
    }
    int toSlave[2], toMaster[2];
    if (!MakePipe(toSlave) || !MakePipe(toMaster)) {
        fmt::print(stderr, "tamsel-sim: cannot create pipes: {}\n", std::strerror(errno));
        return 1;
    }
    const pid_t slave = StartProducer(options, Role::Slave, toSlave[0], toMaster[1]);
    const pid_t master = slave < 0 ? -1 : StartProducer(options, Role::Master, toMaster[0], toSlave[1]);
    for (int fd : {toSlave[0], toSlave[1], toMaster[0], toMaster[1]}) ::close(fd);
    if (master < 0) {
        if (slave >= 0) WaitExit(slave);
        return 1;
    }
    const int masterExit = WaitExit(master);
    const int slaveExit = WaitExit(slave);
    return masterExit == 0 && slaveExit == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    const std::optional<SimOptions> options = ParseSimOptions(argc, argv, &exitCode);
    if (!options) return exitCode;
    std::signal(SIGPIPE, SIG_IGN);
    try {
        if (options->role == Role::Launcher) return Launch(*options);
        const bool master = options->role == Role::Master;
        if (options->network == Network::None) {
            Bus bus(options->busIn, options->busOut);
            return master ? RunMaster(*options, bus) : RunSlave(*options, bus);
        }
        std::string error;
        const std::unique_ptr<EthernetLink> link =
            master ? EthernetLink::OpenMaster(*options, options->busIn, options->busOut, &error)
                   : EthernetLink::OpenSlave(*options, options->busIn, options->busOut, &error);
        if (!link) {
            fmt::print(stderr, "tamsel-sim: {}: {}\n", master ? "master" : "slave", error);
            return 1;
        }
        return master ? RunMaster(*options, *link) : RunSlave(*options, *link);
    } catch (const std::exception& error) {
        fmt::print(stderr, "tamsel-sim: {}\n", error.what());
        return 1;
    }
}

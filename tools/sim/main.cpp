// tamsel-sim: starts a simulated master and a simulated slave as two producer
// processes of their own (this program again, with --role), joined by pipes or
// by XCP on Ethernet, and waits for both.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "sim/ethernet_link.h"
#include "sim/roles.h"
#include "sim/sim_options.h"

namespace {

using namespace tamsel::sim;


// The child knows its pipes by position: the 0 and 1 given to HandedPipe must match the order of
// the ends in handed.
std::optional<os::Process> StartProducer(const SimOptions& options, Role role, os::PipeEnd busIn,
                                         os::PipeEnd busOut) {
    const std::vector<os::PipeEnd> handed = {busIn, busOut};
    const std::vector<std::string> args =
        ProducerArguments(options, role, os::HandedPipe(0, busIn), os::HandedPipe(1, busOut));
    std::string error;
    const std::optional<os::Process> process = os::StartThisProgram(args, handed, &error);
    if (!process) {
        fmt::print(stderr, "tamsel-sim: cannot start the {}: {}\n", role == Role::Master ? "master" : "slave", error);
    }
    return process;
}

int Launch(const SimOptions& options) {
    if (!options.logPath.empty()) {
        // A fresh log for this run; the producers append to it.
        std::string error;
        // Done here, before either producer exists: if a producer emptied the file, it could wipe
        // lines the other had already written.
        const int fd = os::CreateOutputFile(options.logPath, &error);
        if (fd < 0) {
            fmt::print(stderr, "tamsel-sim: cannot write {}: {}\n", options.logPath, error);
            return 1;
        }
        os::CloseFile(fd, &error);
    }
    os::PipeEnd toSlave[2], toMaster[2];
    std::string error;
    if (!os::MakePipe(toSlave, &error) || !os::MakePipe(toMaster, &error)) {
        fmt::print(stderr, "tamsel-sim: cannot create pipes: {}\n", error);
        return 1;
    }
    // The pipes cross over: the slave reads toSlave and writes toMaster, the master the reverse.
    // Index 0 is the reading end, 1 the writing end.
    const std::optional<os::Process> slave = StartProducer(options, Role::Slave, toSlave[0], toMaster[1]);
    const std::optional<os::Process> master =
        slave ? StartProducer(options, Role::Master, toMaster[0], toSlave[1]) : std::nullopt;
    // The launcher must drop its own copies. A pipe reports its end only when its last writer
    // closes, so with these open a producer would not notice that its peer had gone.
    for (const os::PipeEnd end : {toSlave[0], toSlave[1], toMaster[0], toMaster[1]}) os::ClosePipe(end);
    if (!master) {
        // With the master missing and our ends closed, nobody can write to the slave's input, so
        // it sees the end of the pipe and can finish.
        if (slave) os::WaitForExit(*slave);
        return 1;
    }
    const int masterExit = os::WaitForExit(*master);
    const int slaveExit = os::WaitForExit(*slave);
    // Either producer failing fails the run; both are waited for first, so none outlives the
    // launcher.
    return masterExit == 0 && slaveExit == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    os::Arguments arguments(argc, argv);
    const std::optional<SimOptions> options = ParseSimOptions(arguments.Count(), arguments.Vector(), &exitCode);
    // No options means the program ends here, with the exit code the parser chose.
    if (!options) return exitCode;
    os::ReportWriteFailuresAsErrors();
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
        // The link lives until the role returns; its destructor then closes the sockets and the
        // output pipe.
        return master ? RunMaster(*options, *link) : RunSlave(*options, *link);
    } catch (const std::exception& error) {
        fmt::print(stderr, "tamsel-sim: {}\n", error.what());
        return 1;
    }
}

#include "sim/sim_options.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <map>

#include "cli/command_line.h"

namespace tamsel::sim {

std::optional<SimOptions> ParseSimOptions(int argc, char** argv, int* exitCode) {
    SimOptions options;
    CLI::App app{"tamsel-sim: a simulated XCP master and slave, then a CCP master and slave, "
                 "as two producer processes that log what they send through Tamsel.",
                 "tamsel-sim"};
    app.add_option("--duration", options.durationSeconds,
                   "Seconds of XCP measurement (DAQ and STIM); CCP measures half as long (default 2)")
        ->type_name("SECONDS")
        ->check(cli::NumberIn({0, 3600, "seconds"}));
    app.add_option("--rate", options.rateHz, "DAQ packets per second (default 50)")
        ->type_name("HZ")
        ->check(cli::NumberIn({0.1, 100000, "packets per second"}));
    app.add_flag("--flood", options.flood,
                 "Log DAQ as fast as possible during measurement, to show overflow handling");
    app.add_option("--log", options.logPath,
                   "Append each packet sent to FILE: '<role> <type> <hex>' per line")
        ->type_name("FILE");
    app.add_option("--comment", options.comments, "Log TEXT as a comment first (repeatable)")
        ->type_name("TEXT")
        ->allow_extra_args(false);

    std::string xcpUdp, xcpTcp, via;
    auto* udpOption = app.add_option("--xcp-udp", xcpUdp,
                                     "XCP on UDP: the slave listens at [HOST:]PORT (HOST defaults to "
                                     "127.0.0.1); the session is XCP only")
                          ->type_name("[HOST:]PORT");
    auto* tcpOption = app.add_option("--xcp-tcp", xcpTcp, "XCP on TCP, likewise")->type_name("[HOST:]PORT");
    udpOption->excludes(tcpOption);
    app.add_option("--via", via, "The master talks to [HOST:]PORT (a tamsel-tap) instead of the slave")
        ->type_name("[HOST:]PORT");
    app.add_flag("--no-log", options.noLog,
                 "Log nothing through Tamsel (a tap in between logs the traffic); --log still writes");
    cli::AddVersionFlag(app, "tamsel-sim");

    const std::map<std::string, Role> roles = {{"master", Role::Master}, {"slave", Role::Slave}};
    app.add_option("--role", options.role)
        ->transform(CLI::CheckedTransformer(roles))
        ->group("");  // internal: how the launcher starts its producers
    app.add_option("--bus-in", options.busIn)->group("");
    app.add_option("--bus-out", options.busOut)->group("");

    if (!cli::ParseCommandLine(app, argc, argv, "tamsel-sim", exitCode)) return std::nullopt;
    const auto usageError = [&](const std::string& message) {
        *exitCode = cli::UsageError("tamsel-sim", message);
        return std::nullopt;
    };
    std::string error;
    if (!xcpUdp.empty() || !xcpTcp.empty()) {
        options.network = xcpUdp.empty() ? Network::Tcp : Network::Udp;
        const auto at = xcpeth::ParseHostPort(xcpUdp.empty() ? xcpTcp : xcpUdp, "127.0.0.1", false, &error);
        if (!at) return usageError((xcpUdp.empty() ? "--xcp-tcp: " : "--xcp-udp: ") + error);
        options.slaveAt = *at;
    }
    if (!via.empty()) {
        if (options.network == Network::None) return usageError("--via needs --xcp-udp or --xcp-tcp");
        options.via = xcpeth::ParseHostPort(via, "127.0.0.1", false, &error);
        if (!options.via) return usageError("--via: " + error);
    }
    return options;
}

// Both roles get the same settings, including --via, which OpenSlave does not use.
std::vector<std::string> ProducerArguments(const SimOptions& options, Role role, os::PipeEnd busIn,
                                           os::PipeEnd busOut) {
    std::vector<std::string> args = {
        "--role",     role == Role::Master ? "master" : "slave",
        "--bus-in",   std::to_string(busIn),
        "--bus-out",  std::to_string(busOut),
        "--duration", fmt::format("{}", options.durationSeconds),
        "--rate",     fmt::format("{}", options.rateHz)};
    if (options.flood) args.push_back("--flood");
    if (options.network != Network::None) {
        args.push_back(options.network == Network::Udp ? "--xcp-udp" : "--xcp-tcp");
        // Written with the host even if the user gave only a port, so the child does not depend on
        // the default host.
        args.push_back(xcpeth::FormatHostPort(options.slaveAt.host, options.slaveAt.port));
    }
    if (options.via) {
        args.push_back("--via");
        args.push_back(xcpeth::FormatHostPort(options.via->host, options.via->port));
    }
    if (options.noLog) args.push_back("--no-log");
    if (!options.logPath.empty()) {
        args.push_back("--log");
        args.push_back(options.logPath);
    }
    for (const std::string& comment : options.comments) {
        // Joined with = into one argument, so that a text starting with a dash, such as "-5
        // degrees", is not taken for an option. The order of the comments is kept.
        args.push_back("--comment=" + comment);
    }
    return args;
}

}  // namespace tamsel::sim

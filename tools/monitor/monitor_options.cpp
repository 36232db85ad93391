#include "monitor/monitor_options.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <map>

namespace tamsel::tools {
namespace {

// "0x7E0" or "2016": a CAN identifier, standard (11 bits) or extended (29 bits).
bool ParseCanId(const std::string& text, std::uint32_t* id) {
    try {
        std::size_t used = 0;
        const unsigned long value = std::stoul(text, &used, 0);
        if (used != text.size() || value > 0x1FFFFFFFul) return false;
        *id = static_cast<std::uint32_t>(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::optional<MonitorOptions> ParseMonitorOptions(int argc, char** argv, int* exitCode) {
    MonitorOptions options;
    CLI::App app{"tamsel-monitor: switches Tamsel capture on and shows the CCP and XCP traffic "
                 "that producers log, decoded, as it flows.",
                 "tamsel-monitor"};
    app.get_formatter()->column_width(34);

    bool commands = true, daq = false, stim = false, all = false;
    CLI::Option* commandsOpt = app.add_flag("--commands,!--no-commands", commands,
                                            "Capture commands, responses, errors, events (default on)");
    CLI::Option* daqOpt = app.add_flag("--daq,!--no-daq", daq, "Capture DAQ data sent by the slave (default off)");
    CLI::Option* stimOpt = app.add_flag("--stim,!--no-stim", stim, "Capture STIM data sent by the master (default off)");
    CLI::Option* allOpt = app.add_flag("--all", all, "Capture everything: commands, DAQ and STIM");
    CLI::Option* clearOpt = app.add_flag("--clear", options.clear,
                                         "Empty the ring before switching capture on");
    CLI::Option* noSwitchOpt = app.add_flag(
        "--no-switch", options.noSwitch,
        "Drain without switching capture (another consumer controls it); times are raw ticks");
    noSwitchOpt->excludes(commandsOpt)->excludes(daqOpt)->excludes(stimOpt)->excludes(allOpt)->excludes(clearOpt);

    std::uint64_t count = 0;
    CLI::Option* countOpt = app.add_option("--count", count, "Stop after N records")
                                ->type_name("N")
                                ->check(CLI::Range(std::uint64_t{1}, UINT64_MAX));
    double duration = 0;
    CLI::Option* durationOpt =
        app.add_option("--duration", duration, "Stop after SECONDS (fractions allowed)")
            ->type_name("SECONDS")
            ->check(CLI::PositiveNumber);

    const std::map<std::string, OutputFormat> formats = {{"text", OutputFormat::Text},
                                                         {"jsonl", OutputFormat::Jsonl},
                                                         {"csv", OutputFormat::Csv},
                                                         {"pcapng", OutputFormat::Pcapng}};
    app.add_option("--format", options.format, "Output format: text (default), jsonl, csv, pcapng")
        ->type_name("FORMAT")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case).description(""));
    app.add_option("-o,--output", options.outputPath, "Write to FILE instead of standard output")
        ->type_name("FILE");
    app.add_flag("--full", options.fullPayload, "text: show every payload byte, not the first 16");
    std::string ccpIds;
    app.add_option("--ccp-ids", ccpIds,
                   "pcapng: CAN identifiers of CCP master and slave frames (default 0x7E0,0x7E1)")
        ->type_name("MASTER,SLAVE");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        *exitCode = 0;
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        std::string message = error.what();
        for (char& c : message) {
            if (c == '\n') c = ' ';
        }
        fmt::print(stderr, "tamsel-monitor: {} (see --help)\n", message);
        *exitCode = 2;
        return std::nullopt;
    }

    const auto usageError = [&](const std::string& message) {
        fmt::print(stderr, "tamsel-monitor: {} (see --help)\n", message);
        *exitCode = 2;
        return std::nullopt;
    };
    if (!ccpIds.empty()) {
        const std::size_t comma = ccpIds.find(',');
        if (comma == std::string::npos || !ParseCanId(ccpIds.substr(0, comma), &options.ccpMasterId) ||
            !ParseCanId(ccpIds.substr(comma + 1), &options.ccpSlaveId)) {
            return usageError("--ccp-ids: expected two CAN identifiers MASTER,SLAVE such as 0x7E0,0x7E1, got '" +
                              ccpIds + "'");
        }
    }
    if (options.format == OutputFormat::Pcapng && options.outputPath.empty() && isatty(STDOUT_FILENO)) {
        return usageError("--format pcapng writes binary: give --output FILE or pipe it");
    }

    // --all turns every kind on; an explicit --no-... still wins over it.
    options.commands = commandsOpt->count() > 0 ? commands : true;
    options.daq = daqOpt->count() > 0 ? daq : all;
    options.stim = stimOpt->count() > 0 ? stim : all;
    if (countOpt->count() > 0) options.count = count;
    if (durationOpt->count() > 0) options.durationSeconds = duration;
    return options;
}

}  // namespace tamsel::tools

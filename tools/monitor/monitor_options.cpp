#include "monitor/monitor_options.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include "cli/command_line.h"
#include "cli/option_values.h"
#include "os/os.h"

namespace tamsel::tools {
namespace {

constexpr std::uint64_t kMaxTimeoutMs = 24ull * 3600 * 1000;

std::optional<std::uint64_t> ParseCount(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    try {
        const unsigned long long value = std::stoull(text);
        if (value == 0) return std::nullopt;
        return static_cast<std::uint64_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<MonitorOptions> ParseMonitorOptions(int argc, char** argv, int* exitCode) {
    MonitorOptions options;
    CLI::App app{"tamsel-monitor: switches Tamsel capture on and shows the CCP and XCP traffic "
                 "that producers log, decoded, as it flows.",
                 "tamsel-monitor"};
    app.get_formatter()->column_width(34);
    app.footer("Text output is coloured only on a terminal, and never when NO_COLOR is set.\n"
               "When capture is already on (another consumer), the monitor says so, leaves the\n"
               "options alone unless a kind is given, and times count from its own start; it\n"
               "switches capture off at exit only if it switched it on. A summary goes to\n"
               "standard error. Exit status: 0 done, 1 runtime error, 2 usage error.");

    bool commands = false, noCommands = false, daq = false, noDaq = false, stim = false, noStim = false;
    bool all = false;
    app.add_flag("--commands", commands, "Capture commands, responses, errors, events (the default)");
    app.add_flag("--no-commands", noCommands, "Do not capture them");
    app.add_flag("--daq", daq, "Capture DAQ data sent by the slave (off by default)");
    app.add_flag("--no-daq", noDaq, "Do not capture DAQ");
    app.add_flag("--stim", stim, "Capture STIM data sent by the master (off by default)");
    app.add_flag("--no-stim", noStim, "Do not capture STIM");
    app.add_flag("--all", all, "Capture commands, DAQ and STIM (a --no-... still wins)");
    app.add_flag("--clear", options.clear,
                 "Empty the ring and switch capture on afresh (also when another consumer had it on)");
    app.add_flag("--no-switch", options.noSwitch,
                 "Drain without switching capture, for a session another consumer controls; "
                 "times are then raw ticks");
    std::string count, duration, format = "text";
    app.add_option("--count", count, "Stop after N records (overflow markers count too)")->type_name("N");
    app.add_option("--duration", duration, "Stop after SECONDS (fractions allowed)")->type_name("SECONDS");
    app.add_option("--format", format,
                   "text (default), jsonl, csv, pcapng, signals (a CSV of DAQ values over time), or the CAN logs "
                   "asc, blf, candump")
        ->type_name("FORMAT");
    app.add_option("-o,--output", options.outputPath, "Write to FILE instead of standard output (- for standard output)")
        ->type_name("FILE");
    app.add_flag("--full", options.fullPayload, "text: show every payload byte, not the first 16");
    std::string ccpIds;
    app.add_option("--ccp-ids", ccpIds,
                   "pcapng, CAN logs: CAN identifiers of CCP master and slave frames, decimal or 0x hex "
                   "(default 0x7E0,0x7E1)")
        ->type_name("MASTER,SLAVE");
    std::string xcpCanIds;
    app.add_option("--xcp-can-ids", xcpCanIds,
                   "CAN logs: CAN identifiers of XCP master and slave frames (default 0x7F0,0x7F1)")
        ->type_name("MASTER,SLAVE");
    std::string buffer, timeout;
    app.add_option("--buffer", buffer,
                   "Room for records taken but not yet written (default 64M; K, M, G; at least 2M)")
        ->type_name("SIZE");
    app.add_option("--timeout", timeout,
                   "A command with no answer within MS milliseconds is unanswered (default 2000)")
        ->type_name("MS");
    std::string daqId, daqTimestamp, byteOrder;
    app.add_option("--daq-id", daqId,
                   "DAQ packets name their list and ODT by: absolute, byte, word or aligned, where the capture "
                   "does not say (GET_DAQ_PROCESSOR_INFO)")
        ->type_name("FIELD");
    app.add_option("--daq-timestamp", daqTimestamp,
                   "DAQ timestamps are SIZE bytes (1, 2, 4) of UNIT (1us, 10us, 1ms ...), where the capture does "
                   "not say (GET_DAQ_RESOLUTION_INFO)")
        ->type_name("SIZE[,UNIT]");
    app.add_option("--byte-order", byteOrder,
                   "The slave's byte order, intel or motorola, where the capture does not say (CONNECT; CCP never "
                   "does)")
        ->type_name("ORDER");
    app.add_option("--a2l", options.a2lPath,
                   "Name and scale DAQ signals and memory by this A2L (kept over one the slave uploads)")
        ->type_name("FILE");
    app.add_option("--save-a2l", options.saveA2lPath, "Write an A2L that the slave uploads in the capture to FILE")
        ->type_name("FILE");
    app.add_flag("--stats", options.stats,
                 "At exit: per command count, errors, unanswered, latency; DAQ per PID; overloads");
    app.add_flag("-q,--quiet", options.quiet, "No status line on the terminal while writing to a file or pipe");
    app.add_option("--read", options.readPath,
                   "Decode a capture saved earlier (the monitor's pcapng or jsonl; - for standard input) "
                   "instead of capturing")
        ->type_name("FILE");
    CLI::Option* switchOff =
        app.add_flag("--switch-off", options.switchOff,
                     "Switch capture off, for a consumer that ended without doing so (a terminated extcap), and exit");
    cli::AddVersionFlag(app, "tamsel-monitor");

    if (!cli::ParseCommandLine(app, argc, argv, "tamsel-monitor", exitCode)) return std::nullopt;

    const auto usageError = [&](const std::string& message) {
        *exitCode = cli::UsageError("tamsel-monitor", message);
        return std::nullopt;
    };
    if (options.switchOff) {
        for (const CLI::Option* option : app.get_options()) {
            if (option != switchOff && option->count() > 0) {
                return usageError("--switch-off switches capture off and does nothing else: " + option->get_name() +
                                  " cannot go with it");
            }
        }
    }
    if (!options.readPath.empty()) {
        // What chooses, takes or keeps records of a live capture has nothing to do with a file.
        const std::pair<bool, const char*> liveOnly[] = {
            {commands, "--commands"}, {noCommands, "--no-commands"}, {daq, "--daq"},     {noDaq, "--no-daq"},
            {stim, "--stim"},         {noStim, "--no-stim"},         {all, "--all"},     {options.clear, "--clear"},
            {options.noSwitch, "--no-switch"}, {!buffer.empty(), "--buffer"}, {!duration.empty(), "--duration"}};
        for (const auto& [given, name] : liveOnly) {
            if (given) {
                return usageError(std::string("--read decodes a capture saved earlier: ") + name +
                                  " applies only to a live capture");
            }
        }
    }
    if (options.noSwitch && (commands || noCommands || daq || noDaq || stim || noStim || all || options.clear)) {
        return usageError("--no-switch drains as it finds capture: it cannot be combined with --clear, --all, "
                          "--commands, --daq, --stim or their --no- forms");
    }
    // "-o -" is standard output, as for the tools that read and write captures.
    if (options.outputPath == "-") options.outputPath.clear();
    if (!count.empty()) {
        const std::optional<std::uint64_t> n = ParseCount(count);
        if (!n) return usageError("--count: expected a whole number of at least 1, got '" + count + "'");
        options.count = n;
    }
    if (!duration.empty()) {
        std::string error;
        options.durationSeconds = ParseNumber(duration, kRunSeconds, &error);
        if (!options.durationSeconds) return usageError("--duration: " + error);
    }
    if (!buffer.empty()) {
        const std::optional<std::uint64_t> bytes = ParseBufferSize(buffer);
        if (!bytes) {
            return usageError("--buffer: expected a size of at least 2M such as 64M or 1G, got '" + buffer + "'");
        }
        options.bufferBytes = *bytes;
    }
    if (!timeout.empty()) {
        const std::optional<std::uint64_t> ms =
            timeout.find_first_not_of("0123456789") == std::string::npos ? ParseDecimalOrHex(timeout, kMaxTimeoutMs)
                                                                         : std::nullopt;
        if (!ms || *ms == 0) {
            return usageError("--timeout: expected whole milliseconds from 1 to 86400000, got '" + timeout + "'");
        }
        options.timeoutMs = static_cast<std::uint32_t>(*ms);
    }
    if (!daqId.empty()) {
        options.daqSettings.idField = daq::ParseIdField(daqId);
        if (!options.daqSettings.idField) return usageError("--daq-id: expected absolute, byte, word or aligned, got '" + daqId + "'");
    }
    if (!daqTimestamp.empty()) {
        options.daqSettings.timestamp = daq::ParseTimestampSetting(daqTimestamp);
        if (!options.daqSettings.timestamp) {
            return usageError("--daq-timestamp: expected SIZE or SIZE,UNIT such as 4 or 2,10us (SIZE 1, 2 or 4; UNIT "
                              "1ns to 1s, or 1ps to 100ps), got '" + daqTimestamp + "'");
        }
    }
    if (!byteOrder.empty()) {
        options.daqSettings.byteOrder = daq::ParseByteOrder(byteOrder);
        if (!options.daqSettings.byteOrder) return usageError("--byte-order: expected intel or motorola, got '" + byteOrder + "'");
    }
    const std::map<std::string, OutputFormat> formats = {{"text", OutputFormat::Text},
                                                         {"jsonl", OutputFormat::Jsonl},
                                                         {"csv", OutputFormat::Csv},
                                                         {"pcapng", OutputFormat::Pcapng},
                                                         {"signals", OutputFormat::Signals},
                                                         {"asc", OutputFormat::Asc},
                                                         {"blf", OutputFormat::Blf},
                                                         {"candump", OutputFormat::Candump}};
    const auto chosen = formats.find(format);
    if (chosen == formats.end()) {
        return usageError("--format: expected text, jsonl, csv, pcapng, signals, asc, blf or candump, got '" + format +
                          "'");
    }
    options.format = chosen->second;
    if (!ccpIds.empty()) {
        if (!ParseCcpIds(ccpIds, &options.ccpMasterId, &options.ccpSlaveId)) {
            return usageError("--ccp-ids: expected two CAN identifiers MASTER,SLAVE such as 0x7E0,0x7E1, got '" +
                              ccpIds + "'");
        }
    }
    if (!xcpCanIds.empty()) {
        if (!ParseCcpIds(xcpCanIds, &options.xcpCanMasterId, &options.xcpCanSlaveId)) {
            return usageError("--xcp-can-ids: expected two CAN identifiers MASTER,SLAVE such as 0x7F0,0x7F1, got '" +
                              xcpCanIds + "'");
        }
    }
    const bool binary = options.format == OutputFormat::Pcapng || options.format == OutputFormat::Blf;
    if (binary && options.outputPath.empty() && os::IsTerminal(1)) {
        return usageError("--format " + format + " writes binary: give --output FILE or pipe it");
    }

    options.kindsAsked = commands || noCommands || daq || noDaq || stim || noStim || all;
    // --all turns every kind on; an explicit --no-... still wins over it.
    options.commands = !noCommands;
    options.daq = (daq || all) && !noDaq;
    options.stim = (stim || all) && !noStim;
    return options;
}

}  // namespace tamsel::tools

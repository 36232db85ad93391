#include "extcap/extcap_request.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "cli/command_line.h"
#include "cli/option_values.h"

namespace tamsel::tools {
namespace {

// Wireshark passes a checkbox of type boolean as "true" or "false".
std::optional<bool> ParseBoolean(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

void Describe(CLI::App& app) {
    app.description("tamsel-extcap: the Tamsel capture area as a Wireshark capture interface.");
    app.footer("Wireshark runs it from its extcap folder; tshark -i tamsel captures from it.\n"
               "Exit status: 0 done, 1 an error (one line on standard error).\n");
}

struct Parsed {
    bool interfaces = false, dlts = false, config = false, capture = false;
    std::optional<std::string> version;
    std::string interface;
    std::optional<std::string> filter;
    std::string commands, daq, stim, ccpIds, buffer;
    std::string daqId, daqTimestamp, byteOrder;
};

void AddOptions(CLI::App& app, Parsed& p, ExtcapRequest& r) {
    app.add_flag("--extcap-interfaces", p.interfaces, "List this extcap's interface");
    app.add_option("--extcap-version", p.version, "Wireshark's version (alone: print this extcap's)")
        ->expected(0, 1)
        ->type_name("X.Y");
    app.add_option("--extcap-interface", p.interface, "The interface: tamsel")->type_name("NAME");
    app.add_flag("--extcap-dlts", p.dlts, "List the interface's link-layer type");
    app.add_flag("--extcap-config", p.config, "List the interface's options");
    app.add_flag("--capture", p.capture, "Capture into --fifo");
    app.add_option("--extcap-capture-filter", p.filter, "A capture filter (none is taken)")->type_name("FILTER");
    app.add_option("--fifo", r.fifo, "Where the pcapng goes")->type_name("PATH");
    app.add_option("--extcap-control-in", r.controlIn, "The toolbar's pipe to this extcap")->type_name("PATH");
    app.add_option("--extcap-control-out", r.controlOut, "This extcap's pipe to the toolbar")->type_name("PATH");
    app.add_option("--commands", p.commands, "Capture commands and responses: true (default) or false")
        ->type_name("BOOL");
    app.add_option("--daq", p.daq, "Capture DAQ: true (default) or false")->type_name("BOOL");
    app.add_option("--stim", p.stim, "Capture STIM: true (default) or false")->type_name("BOOL");
    app.add_flag("--clear", r.clear, "Empty the ring and switch capture on afresh at start");
    app.add_option("--ccp-ids", p.ccpIds, "CAN identifiers of CCP frames (default 0x7E0,0x7E1)")
        ->type_name("MASTER,SLAVE");
    app.add_option("--buffer", p.buffer, "Room for records taken but not yet written (default 64M)")
        ->type_name("SIZE");
    app.add_option("--daq-id", p.daqId,
                   "DAQ packets name list and ODT by: absolute, byte, word, aligned, or capture (the default: "
                   "as the capture says)")
        ->type_name("FIELD");
    app.add_option("--daq-timestamp", p.daqTimestamp,
                   "DAQ timestamps are SIZE bytes of UNIT (4, 2,10us ...) where the capture does not say")
        ->type_name("SIZE[,UNIT]");
    app.add_option("--byte-order", p.byteOrder,
                   "The slave's byte order, intel or motorola, or capture (the default)")
        ->type_name("ORDER");
    cli::AddVersionFlag(app, "tamsel-extcap");
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The capture's option values; false with `error` set when one is not valid.
bool TakeValues(const Parsed& p, ExtcapRequest& r, std::string* error) {
    struct Boolean {
        const char* name;
        const std::string& text;
        bool& value;
    };
    for (const Boolean& b : {Boolean{"--commands", p.commands, r.commands}, Boolean{"--daq", p.daq, r.daq},
                             Boolean{"--stim", p.stim, r.stim}}) {
        if (b.text.empty()) continue;
        const std::optional<bool> on = ParseBoolean(b.text);
        if (!on) {
            *error = std::string(b.name) + ": expected true or false, got '" + b.text + "'";
            return false;
        }
        b.value = *on;
    }
    if (!p.ccpIds.empty() && !ParseCcpIds(p.ccpIds, &r.ccpMasterId, &r.ccpSlaveId)) {
        *error = "--ccp-ids: expected two CAN identifiers MASTER,SLAVE such as 0x7E0,0x7E1, got '" + p.ccpIds + "'";
        return false;
    }
    // Wireshark passes every option: "capture" and nothing leave it to the capture.
    const auto given = [](const std::string& text) { return !text.empty() && text != "capture"; };
    if (given(p.daqId)) {
        r.daqSettings.idField = daq::ParseIdField(p.daqId);
        if (!r.daqSettings.idField) {
            *error = "--daq-id: expected absolute, byte, word, aligned or capture, got '" + p.daqId + "'";
            return false;
        }
    }
    if (given(p.daqTimestamp)) {
        r.daqSettings.timestamp = daq::ParseTimestampSetting(p.daqTimestamp);
        if (!r.daqSettings.timestamp) {
            *error = "--daq-timestamp: expected SIZE or SIZE,UNIT such as 4 or 2,10us, got '" + p.daqTimestamp + "'";
            return false;
        }
    }
    if (given(p.byteOrder)) {
        r.daqSettings.byteOrder = daq::ParseByteOrder(p.byteOrder);
        if (!r.daqSettings.byteOrder) {
            *error = "--byte-order: expected intel, motorola or capture, got '" + p.byteOrder + "'";
            return false;
        }
    }
    if (!p.buffer.empty()) {
        const std::optional<std::size_t> bytes = ParseBufferSize(p.buffer);
        if (!bytes) {
            *error = "--buffer: expected a size of at least 2M such as 64M or 1G, got '" + p.buffer + "'";
            return false;
        }
        r.bufferBytes = *bytes;
    }
    return true;
}

}  // namespace

std::optional<ExtcapRequest> ParseExtcapRequest(int argc, const char* const* argv, std::string* error) {
    CLI::App app{"", "tamsel-extcap"};
    Describe(app);
    Parsed p;
    ExtcapRequest r;
    AddOptions(app, p, r);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        r.step = ExtcapStep::Help;
        return r;
    } catch (const CLI::CallForVersion&) {
        r.step = ExtcapStep::ToolVersion;
        return r;
    } catch (const CLI::ParseError& e) {
        *error = OneLine(e.what()) + " (see --help)";
        return std::nullopt;
    }
    if (!TakeValues(p, r, error)) return std::nullopt;

    if (p.interfaces) {
        r.step = ExtcapStep::Interfaces;
        return r;
    }
    const int steps = (p.dlts ? 1 : 0) + (p.config ? 1 : 0) + (p.capture ? 1 : 0);
    if (steps == 0 && !p.filter) {
        if (p.version && p.interface.empty()) {
            r.step = ExtcapStep::Version;
            return r;
        }
        *error = "nothing to do: give --extcap-interfaces, --extcap-dlts, --extcap-config or --capture (see --help)";
        return std::nullopt;
    }
    if (steps > 1) {
        *error = "give one of --extcap-dlts, --extcap-config and --capture, not several";
        return std::nullopt;
    }
    if (p.interface.empty()) {
        *error = std::string("--extcap-interface ") + kExtcapInterface + " is needed here";
        return std::nullopt;
    }
    if (p.interface != kExtcapInterface) {
        *error = "unknown interface '" + p.interface + "': this extcap has one, " + kExtcapInterface;
        return std::nullopt;
    }
    r.captureFilter = p.filter.value_or("");
    if (p.dlts) {
        r.step = ExtcapStep::Dlts;
    } else if (p.config) {
        r.step = ExtcapStep::Config;
    } else if (p.capture) {
        r.step = ExtcapStep::Capture;
        if (r.fifo.empty()) {
            *error = "--capture needs --fifo PATH";
            return std::nullopt;
        }
        if (!r.captureFilter.empty()) {
            *error = "takes no capture filter (got '" + r.captureFilter +
                     "'): choose commands, DAQ and STIM in the interface's options";
            return std::nullopt;
        }
    } else {
        r.step = ExtcapStep::CheckFilter;
    }
    return r;
}

std::string FifoArgument(int argc, const char* const* argv) {
    const std::string option = "--fifo";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == option && i + 1 < argc) return argv[i + 1];
        if (arg.rfind(option + "=", 0) == 0) return arg.substr(option.size() + 1);
    }
    return "";
}

std::string ExtcapUsage() {
    CLI::App app{"", "tamsel-extcap"};
    Describe(app);
    Parsed p;
    ExtcapRequest r;
    AddOptions(app, p, r);
    app.get_formatter()->column_width(40);
    return app.help();
}

}  // namespace tamsel::tools

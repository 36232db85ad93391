// tamsel-extcap: the Tamsel capture area as a Wireshark capture interface.
// Wireshark (and tshark) find it in their extcap folder, ask it for its
// interface, link-layer type and options, and then run it with --capture to
// write pcapng into a fifo that they read, until they end it.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>

#include "cli/command_line.h"
#include "extcap/extcap_help.h"
#include "extcap/extcap_listing.h"
#include "extcap/extcap_pipes.h"
#include "extcap/extcap_request.h"
#include "extcap/live_capture.h"
#include "os/os.h"

int main(int argc, char** argv) {
    using namespace tamsel::tools;
    os::Arguments arguments(argc, argv);
    // Wireshark reads the sentences line by line: line feeds, as they are.
    os::UseBinaryStandardOutput();
    std::string error;
    const std::optional<ExtcapRequest> request = ParseExtcapRequest(arguments.Count(), arguments.Vector(), &error);
    if (!request) {
        fmt::print(stderr, "tamsel-extcap: {}\n", error);
        const std::string fifo = FifoArgument(arguments.Count(), arguments.Vector());
        if (!fifo.empty()) extcap_pipes::LetReaderGo(fifo);
        return 1;
    }
    const auto help = [] {
        const std::string url = TAMSEL_EXTCAP_HELP_URL;
        return url.empty() ? HelpUrlBeside(os::ThisProgramPath(), TAMSEL_EXTCAP_HELP_PAGE) : url;
    };
    try {
        switch (request->step) {
            case ExtcapStep::Interfaces:
                std::fputs(InterfacesListing(TAMSEL_TOOLS_VERSION, help()).c_str(), stdout);
                return 0;
            case ExtcapStep::Version:
                std::fputs(VersionListing(TAMSEL_TOOLS_VERSION, help()).c_str(), stdout);
                return 0;
            case ExtcapStep::ToolVersion:
                std::fputs((tamsel::cli::VersionLine("tamsel-extcap") + "\n").c_str(), stdout);
                return 0;
            case ExtcapStep::Dlts:
                std::fputs(DltsListing().c_str(), stdout);
                return 0;
            case ExtcapStep::Config:
                std::fputs(ConfigListing().c_str(), stdout);
                return 0;
            case ExtcapStep::CheckFilter:
                std::fputs(CaptureFilterVerdict(request->captureFilter).c_str(), stdout);
                return 0;
            case ExtcapStep::Help:
                std::fputs(ExtcapUsage().c_str(), stdout);
                return 0;
            case ExtcapStep::Capture:
                return RunLiveCapture(*request);
        }
    } catch (const std::exception& e) {
        fmt::print(stderr, "tamsel-extcap: {}\n", e.what());
    }
    return 1;
}

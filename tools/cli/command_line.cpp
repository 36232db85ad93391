#include "cli/command_line.h"

#include <fmt/format.h>
#include <tamsel.h>

#include <algorithm>
#include <cstdio>

namespace tamsel::cli {

std::string VersionLine(const std::string& tool) {
    return fmt::format("{} {}.{}.{}", tool, TAMSEL_VERSION_MAJOR, TAMSEL_VERSION_MINOR, TAMSEL_VERSION_PATCH);
}

void AddVersionFlag(CLI::App& app, const std::string& tool) {
    app.set_version_flag("--version", VersionLine(tool), "Print the version and exit");
}

bool ParseCommandLine(CLI::App& app, int argc, char** argv, const std::string& tool, int* exitCode) {
    try {
        app.parse(argc, argv);
        return true;
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        *exitCode = 0;
    } catch (const CLI::CallForVersion& version) {
        std::fputs(fmt::format("{}\n", version.what()).c_str(), stdout);
        *exitCode = 0;
    } catch (const CLI::ParseError& error) {
        *exitCode = UsageError(tool, error.what());
    }
    return false;
}

CLI::Validator NumberIn(const tools::NumberRange& range) {
    return CLI::Validator(
        [range](std::string& text) {
            std::string error;
            return tools::ParseNumber(text, range, &error) ? std::string() : error;
        },
        "", "NUMBER");
}

int UsageError(const std::string& tool, std::string message) {
    std::replace(message.begin(), message.end(), '\n', ' ');
    fmt::print(stderr, "{}: {} (see --help)\n", tool, message);
    return 2;
}

}  // namespace tamsel::cli

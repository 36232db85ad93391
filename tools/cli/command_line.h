// What every tool does with its command line before its own checks: --help and
// --version answered on standard output, a usage error reported as one line on
// standard error with exit status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "cli/option_values.h"

namespace tamsel::cli {

// "<tool> <version>", the version taken from tamsel.h as the build and the
// packages take it.
std::string VersionLine(const std::string& tool);

// Gives app a --version flag that prints VersionLine(tool).
void AddVersionFlag(CLI::App& app, const std::string& tool);

// Parses argv into app. True when the tool should go on; false when it should
// exit with *exitCode: 0 after --help or --version, 2 after a usage error.
bool ParseCommandLine(CLI::App& app, int argc, char** argv, const std::string& tool, int* exitCode);

// Reports a usage error found after parsing as ParseCommandLine does: one line,
// "<tool>: <message> (see --help)". Returns 2, the exit status for it.
int UsageError(const std::string& tool, std::string message);

// A check for a number option, tools::ParseNumber's: a value it refuses is a
// usage error, "--option: expected ..., got '...'".
CLI::Validator NumberIn(const tools::NumberRange& range);

}  // namespace tamsel::cli

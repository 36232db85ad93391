/*
 * Builds a shell command for tshark, runs it through a pipe and turns its JSON output into one
 * object per frame. DissectedFrames goes through RunTshark and RunTsharkWith, then hands the text
 * to FramesOfJson; Values and Value read fields out of the result. Standard error goes to a file
 * in the home directory, which is read once the process has ended.
 */
#include "tshark_lua.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace tamsel::tools::test {
namespace {

// Inside single quotes the shell expands nothing. A quote in the text closes the string, adds an
// escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string WithoutRootNote(const std::string& text) {
    std::istringstream lines(text);
    std::string line, kept;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can match only at the start of the line. Empty input
        // stays empty, which DissectedFrames relies on when it expects no error text.
        if (line.rfind("Running as user \"root\"", 0) == 0) continue;
        kept += line + "\n";
    }
    return kept;
}

}  // namespace

TsharkRun RunTshark(const TempDir& home, const std::string& capture, const std::vector<std::string>& args,
                    bool loadScript) {
    std::vector<std::string> all = {"-r", capture};
    all.insert(all.end(), args.begin(), args.end());
    return RunTsharkWith(home, all, loadScript);
}

TsharkRun RunTsharkWith(const TempDir& home, const std::vector<std::string>& args, bool loadScript) {
    const std::string errPath = home.File("tshark.err");
    // A tshark that hangs (4.0 can, on a capture that fails as it starts)
    // fails its test rather than the whole run.
    std::string command = "env HOME=" + Quoted(home.Path()) + " XDG_CONFIG_HOME=" + Quoted(home.File(".config")) +
                          " timeout -k 10 300 tshark";
    if (loadScript) command += " -X " + Quoted(std::string("lua_script:") + TAMSEL_WIRESHARK_PLUGIN);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    // Left unquoted so that the shell acts on it; this keeps warnings out of the JSON on standard
    // output.
    command += " 2>" + Quoted(errPath);
    TsharkRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    // The status is still -1 here, so a failed start doesn't look like success.
    if (pipe == nullptr) return run;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    // Waits for the command to end, so the error file is complete before it is read below.
    const int status = ::pclose(pipe);
    // When the time limit stops tshark, timeout's own nonzero exit code, normally 124, arrives
    // here. A shell ended by a signal gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = WithoutRootNote(ReadFile(errPath));
    return run;
}

std::vector<nlohmann::json> DissectedFrames(const std::string& capture, const std::vector<std::string>& fields,
                                            const std::vector<std::string>& options) {
    TempDir home;
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-T", "json"});
    for (const std::string& field : fields) args.insert(args.end(), {"-e", field});
    // Wireshark reports a dissector's Lua error in the frame, not on stderr.
    args.insert(args.end(), {"-e", "_ws.lua.error"});
    const TsharkRun run = RunTshark(home, capture, args);
    EXPECT_EQ(run.status, 0) << run.err;
    // Expectations, since a gtest assertion can't return from a function that has a result; the
    // output is parsed even after a failure.
    EXPECT_EQ(run.err, "");
    return FramesOfJson(run.out);
}

std::vector<nlohmann::json> FramesOfJson(const std::string& tsharkOutput) {
    // With exceptions off, bad text gives a discarded value, which is no array and so takes the
    // failure branch.
    const nlohmann::json parsed = nlohmann::json::parse(tsharkOutput, nullptr, false);
    if (!parsed.is_array()) {
        ADD_FAILURE() << "tshark gave no JSON array: " << tsharkOutput.substr(0, 300);
        return {};
    }
    std::vector<nlohmann::json> frames;
    for (const nlohmann::json& packet : parsed) {
        nlohmann::json frame = packet["_source"]["layers"];
        EXPECT_FALSE(frame.contains("_ws.lua.error")) << frame.dump();
        frames.push_back(frame);
    }
    return frames;
}

std::vector<std::string> Values(const nlohmann::json& frame, const std::string& field) {
    if (!frame.contains(field)) return {};
    return frame[field].get<std::vector<std::string>>();
}

// An empty array reads like an absent field. The array ["12"] gives 12, while ["1", "2"] gives
// "(several)", so a repeated field can't pass for its first value.
std::string Value(const nlohmann::json& frame, const std::string& field) {
    const auto values = Values(frame, field);
    if (values.empty()) return "(none)";
    if (values.size() > 1) return "(several)";
    return values[0];
}

}  // namespace tamsel::tools::test

// The Linux side of the Windows session check. Given the folder that the
// Windows tests wrote (the simulator's session recorded by tamsel-monitor.exe,
// and its records replayed into it as jsonl, csv and pcapng), it replays the
// same records into this build's monitor and holds the two against each
// other: every jsonl line and csv row the same bytes, but for the times and
// latencies that the two runs took; and the Windows pcapng, as the monitor
// wrote it and as tamsel-extcap wrote it into Wireshark's pipe, read by
// tshark with the dissector as the jsonl says.
//   tamsel_windows_session_check FOLDER
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "same_as_jsonl.h"
#include "support/jsonl_reader.h"
#include "support/test_files.h"
#include "support/tool_process.h"
#include "tshark_lua.h"

namespace tamsel::tools {
namespace {

using test::ReadFile;
using test::TempDir;
using test::ToolProcess;

std::string gFolder;

std::string InFolder(const std::string& name) { return gFolder + "/" + name; }

// Records the replay with this build's monitor.
std::string ReplayHere(const TempDir& dir, const std::string& format) {
    const std::string out = dir.File("replay." + format);
    auto monitor = ToolProcess::Start({TAMSEL_MONITOR_PATH, "--all", "--clear", "--format", format, "--output", out});
    EXPECT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    const test::RunResult replay = test::RunTool({TAMSEL_REPLAY_PATH, InFolder("replay.txt")});
    EXPECT_EQ(replay.exitCode, 0) << replay.stderrText;
    monitor->Signal(SIGTERM);
    EXPECT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
    return ReadFile(out);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(text.substr(from, end + 1 - from));
    }
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

// A line with its time and latency blanked: the two runs took their own.
std::string Timeless(const std::string& line, bool csv) {
    if (!csv) {
        return std::regex_replace(std::regex_replace(line, std::regex(R"("time_ms":-?\d+)"), R"("time_ms":T)"),
                                  std::regex(R"("latency_ms":\d+)"), R"("latency_ms":L)");
    }
    // seq,time_ms,clock,type,source,kind,name,answers,latency_ms,...
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    if (fields.size() > 8 && fields[0] != "seq") {
        fields[1] = "T";
        if (!fields[8].empty()) fields[8] = "L";
    }
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) joined += (i > 0 ? "," : "") + fields[i];
    return joined;
}

class SameOnLinux : public ::testing::TestWithParam<const char*> {};

TEST_P(SameOnLinux, EveryLineAsTheLinuxMonitorWritesIt) {
    const std::string format = GetParam();
    const std::string windows = ReadFile(InFolder("replay." + format));
    ASSERT_FALSE(windows.empty()) << "nothing in " << InFolder("replay." + format);
    TempDir dir;
    const std::string linux = ReplayHere(dir, format);
    const std::vector<std::string> windowsLines = Lines(windows), linuxLines = Lines(linux);
    ASSERT_EQ(windowsLines.size(), linuxLines.size());
    ASSERT_GT(windowsLines.size(), 100u);
    for (std::size_t i = 0; i < windowsLines.size(); ++i) {
        ASSERT_EQ(Timeless(windowsLines[i], format == "csv"), Timeless(linuxLines[i], format == "csv")) << "line " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SameOnLinux, ::testing::Values("jsonl", "csv"));

class DissectorOnLinux : public ::testing::TestWithParam<const char*> {};

TEST_P(DissectorOnLinux, ReadsTheWindowsPcapngAsItsJsonlSaysIt) {
    const std::vector<nlohmann::json> lines = test::ParseJsonl(ReadFile(InFolder("replay.jsonl")));
    ASSERT_GT(lines.size(), 100u);
    const auto frames = test::DissectedFrames(InFolder(GetParam()), test::DissectorFields());
    ASSERT_EQ(frames.size(), lines.size());
    test::SameAsJsonl same;
    for (std::size_t i = 0; i < frames.size(); ++i) same.Expect(frames[i], lines[i]);
}

INSTANTIATE_TEST_SUITE_P(Writers, DissectorOnLinux, ::testing::Values("replay.pcapng", "replay-extcap.pcapng"),
                         [](const auto& param) {
                             return std::string(param.param) == "replay.pcapng" ? "Monitor" : "Extcap";
                         });

}  // namespace
}  // namespace tamsel::tools

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tamsel_windows_session_check FOLDER\n");
        return 2;
    }
    tamsel::tools::gFolder = argv[1];
    return RUN_ALL_TESTS();
}

// tamsel-monitor with an A2L, as a real process on this build's capture
// area: the A2L a slave uploads names what follows and is saved where
// --save-a2l says; --a2l names from the start; an A2L that cannot be read
// stops the monitor before it starts; a capture read back with --read is
// named by an A2L that came later, and gives up the A2L it uploaded.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/jsonl_reader.h"
#include "support/test_files.h"
#include "support/tool_process.h"

namespace tamsel::tools {
namespace {

using test::ParseJsonl;
using test::ReadFile;
using test::TempDir;
using test::ToolProcess;

const std::string kMonitor = TAMSEL_MONITOR_PATH;
const std::string kProducer = TAMSEL_TEST_PRODUCER_PATH;

const std::string kA2l =
    "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n"
    "/begin COMPU_METHOD Quarter \"\" LINEAR \"%6.2\" \"rpm\" COEFFS_LINEAR 0.25 0 /end COMPU_METHOD\n"
    "/begin MEASUREMENT speed \"\" UWORD Quarter 0 0 0 16383 ECU_ADDRESS 0x10020 /end MEASUREMENT\n"
    "/end MODULE\n/end PROJECT\n";

std::string Hex(const std::string& bytes) { return test::HexOf(bytes); }

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
    out << text;
}

std::string LittleEndian32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// CONNECT, then GET_ID for the A2L with `a2l` in its answer (when not
// empty), then SHORT_UPLOAD of the two bytes at 0x10020 (4800 raw).
std::vector<std::string> Session(const std::string& a2l) {
    std::vector<std::string> steps = {kProducer, "script", "1:ff00", "0:ff0d000840000101"};
    if (!a2l.empty()) {
        steps.push_back("1:fa04");
        steps.push_back("0:ff010000" + Hex(LittleEndian32(static_cast<std::uint32_t>(a2l.size())) + a2l));
    }
    steps.push_back("1:f402000020000100");
    steps.push_back("0:ffc012");
    return steps;
}

// The session captured live, in `format`, into `out`, with `extra` options.
void CaptureLive(const std::vector<std::string>& extra, const std::vector<std::string>& session,
                 const std::string& format, const std::string& out) {
    std::vector<std::string> argv = {kMonitor, "--clear", "--format", format, "-o", out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto monitor = ToolProcess::Start(argv);
    EXPECT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    const test::RunResult script = test::RunTool(session);
    EXPECT_EQ(script.exitCode, 0) << script.stderrText;
    monitor->Signal(SIGINT);
    EXPECT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
}

std::vector<nlohmann::json> Monitor(const std::vector<std::string>& extra, const std::vector<std::string>& session,
                                    const std::string& out) {
    CaptureLive(extra, session, "jsonl", out);
    return ParseJsonl(ReadFile(out));
}

// `capture` read back into jsonl with `extra` options.
std::vector<nlohmann::json> ReadBack(const std::string& capture, const std::vector<std::string>& extra,
                                     const std::string& out) {
    std::vector<std::string> argv = {kMonitor, "--read", capture, "--format", "jsonl", "-o", out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const test::RunResult read = test::RunTool(argv);
    EXPECT_EQ(read.exitCode, 0) << read.stderrText;
    return ParseJsonl(ReadFile(out));
}

TEST(MonitorA2l, AnA2lTheSlaveUploadsNamesWhatFollowsAndIsSaved) {
    TempDir dir;
    const std::string saved = dir.File("uploaded.a2l");
    const auto rows = Monitor({"--save-a2l", saved}, Session(kA2l), dir.File("out.jsonl"));
    ASSERT_EQ(rows.size(), 8u) << ReadFile(dir.File("out.jsonl"));
    // Before the GET_ID answer, its notes: the A2L taken, and saved.
    EXPECT_EQ(rows[3]["kind"], "NOTE");
    EXPECT_EQ(rows[3]["text"], "A2L: taken from the capture (GET_ID and UPLOAD): " + std::to_string(kA2l.size()) +
                                   " bytes, 1 measurements, 0 characteristics; names and values from it on");
    EXPECT_EQ(rows[4]["text"], "A2L: the uploaded one saved to " + saved + " (--save-a2l)");
    EXPECT_EQ(ReadFile(saved), kA2l);
    EXPECT_EQ(rows[5]["kind"], "RES");
    EXPECT_EQ(rows[6]["name"], "SHORT_UPLOAD");
    EXPECT_EQ(rows[6]["symbol"], "speed");
    const nlohmann::json& signals = rows[7]["signals"];
    ASSERT_EQ(signals.size(), 1u) << rows[7].dump();
    EXPECT_EQ(signals[0]["name"], "speed");
    EXPECT_EQ(signals[0]["address"], 0x10020);
    EXPECT_EQ(signals[0]["raw"], "c012");
    EXPECT_EQ(signals[0]["value"], 1200.0);
    EXPECT_EQ(signals[0]["unit"], "rpm");
}

TEST(MonitorA2l, TheUsersA2lNamesFromTheStart) {
    TempDir dir;
    WriteFile(dir.File("ecu.a2l"), kA2l);
    const auto rows = Monitor({"--a2l", dir.File("ecu.a2l")}, Session(""), dir.File("out.jsonl"));
    ASSERT_EQ(rows.size(), 4u) << ReadFile(dir.File("out.jsonl"));
    EXPECT_EQ(rows[2]["symbol"], "speed");
    EXPECT_EQ(rows[3]["signals"][0]["name"], "speed");
    EXPECT_EQ(rows[3]["signals"][0]["value"], 1200.0);
}

TEST(MonitorA2l, ACaptureReadBackIsNamedByAnA2lThatCameLater) {
    TempDir dir;
    WriteFile(dir.File("ecu.a2l"), kA2l);
    CaptureLive({}, Session(""), "pcapng", dir.File("live.pcapng"));
    const auto plain = ReadBack(dir.File("live.pcapng"), {}, dir.File("plain.jsonl"));
    ASSERT_EQ(plain.size(), 4u) << ReadFile(dir.File("plain.jsonl"));
    EXPECT_TRUE(plain[2]["symbol"].is_null());
    EXPECT_TRUE(plain[3]["signals"].is_null());
    // Both of the monitor's capture formats, each read again with the A2L.
    for (const char* capture : {"live.pcapng", "plain.jsonl"}) {
        SCOPED_TRACE(capture);
        const auto rows = ReadBack(dir.File(capture), {"--a2l", dir.File("ecu.a2l")}, dir.File("named.jsonl"));
        ASSERT_EQ(rows.size(), 4u) << ReadFile(dir.File("named.jsonl"));
        EXPECT_EQ(rows[2]["name"], "SHORT_UPLOAD");
        EXPECT_EQ(rows[2]["symbol"], "speed");
        ASSERT_EQ(rows[3]["signals"].size(), 1u) << rows[3].dump();
        EXPECT_EQ(rows[3]["signals"][0]["name"], "speed");
        EXPECT_EQ(rows[3]["signals"][0]["value"], 1200.0);
        EXPECT_EQ(rows[3]["signals"][0]["unit"], "rpm");
    }
}

TEST(MonitorA2l, ACaptureReadBackGivesUpTheA2lItUploaded) {
    TempDir dir;
    CaptureLive({}, Session(kA2l), "pcapng", dir.File("live.pcapng"));
    const std::string saved = dir.File("uploaded.a2l");
    const auto rows = ReadBack(dir.File("live.pcapng"), {"--save-a2l", saved}, dir.File("out.jsonl"));
    ASSERT_EQ(rows.size(), 8u) << ReadFile(dir.File("out.jsonl"));
    EXPECT_EQ(rows[4]["kind"], "NOTE");
    EXPECT_EQ(rows[4]["text"], "A2L: the uploaded one saved to " + saved + " (--save-a2l)");
    EXPECT_EQ(ReadFile(saved), kA2l);
    EXPECT_EQ(rows[7]["signals"][0]["name"], "speed");
}

TEST(MonitorA2l, AnA2lThatCannotBeReadStopsItBeforeItStarts) {
    TempDir dir;
    WriteFile(dir.File("broken.a2l"), "/begin PROJECT P \"\"\n/begin MODULE M \"\"\n/end PROJECT\n");
    const test::RunResult run = test::RunTool({kMonitor, "--a2l", dir.File("broken.a2l"), "-o", dir.File("out")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.stderrText, "tamsel-monitor: --a2l: " + dir.File("broken.a2l") +
                                  ":3: /end PROJECT where /begin MODULE (line 2) is open\n");
    EXPECT_FALSE(test::FileExists(dir.File("out")));
}

}  // namespace
}  // namespace tamsel::tools

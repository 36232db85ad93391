// tamsel-monitor --read as a real process: a live capture read back gives
// the rows the live capture wrote, from a file or standard input; what is no
// capture, or the file being read, is refused; a file cut short gives what it
// holds and fails.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// A short session of every traffic type, whose last command goes unanswered.
void CaptureScript(const std::string& format, const std::string& out) {
    auto monitor =
        ToolProcess::Start({kMonitor, "--clear", "--all", "--timeout", "100", "--format", format, "-o", out});
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    const test::RunResult script = test::RunTool({kProducer, "script", "2:72756e00", "1:ff00", "sleep:5",
                                                  "0:ff0d000808000101", "0:0001020304", "3:0110010000000000",
                                                  "4:ff00100000000000", "9:aabb", "1:fd", "sleep:300"});
    ASSERT_EQ(script.exitCode, 0) << script.stderrText;
    monitor->Signal(SIGINT);
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
}

std::vector<std::string> Kinds(const std::vector<nlohmann::json>& rows) {
    std::vector<std::string> kinds;
    for (const nlohmann::json& row : rows) kinds.push_back(row["kind"].get<std::string>() + " " + row["hex"].dump());
    return kinds;
}

TEST(ReadBack, ALiveCaptureReadsBackAsTheMonitorWroteIt) {
    TempDir dir;
    CaptureScript("jsonl", dir.File("live.jsonl"));
    const std::string live = ReadFile(dir.File("live.jsonl"));
    const std::vector<nlohmann::json> liveRows = ParseJsonl(live);
    ASSERT_EQ(liveRows.size(), 9u) << live;
    ASSERT_EQ(liveRows.back()["kind"], "TIMEOUT") << live;

    const test::RunResult again =
        test::RunTool({kMonitor, "--read", dir.File("live.jsonl"), "--timeout", "100", "--format", "jsonl", "-o",
                       dir.File("again.jsonl")});
    ASSERT_EQ(again.exitCode, 0) << again.stderrText;
    EXPECT_EQ(ReadFile(dir.File("again.jsonl")), live);

    // The same session captured as pcapng, read back from standard input: the
    // same entries in the same order, the unanswered command reported at the end.
    CaptureScript("pcapng", dir.File("live.pcapng"));
    auto reader = ToolProcess::Start(
        {kMonitor, "--read", "-", "--timeout", "100", "--format", "jsonl", "-o", dir.File("back.jsonl")});
    reader->WriteStdin(ReadFile(dir.File("live.pcapng")));
    reader->CloseStdin();
    ASSERT_EQ(reader->Wait(), 0) << reader->StderrSoFar();
    EXPECT_NE(reader->StderrSoFar().find("reading standard input (pcapng); times count from the switch-on"),
              std::string::npos)
        << reader->StderrSoFar();
    const std::vector<nlohmann::json> backRows = ParseJsonl(ReadFile(dir.File("back.jsonl")));
    EXPECT_EQ(Kinds(backRows), Kinds(liveRows));
}

TEST(ReadBack, WhatCannotBeReadIsRefusedAndACutFileFails) {
    TempDir dir;
    const std::string notes = dir.File("notes.txt");
    {
        const test::RunResult made = test::RunTool({"/bin/sh", "-c", "echo 'no capture' > '" + notes + "'"});
        ASSERT_EQ(made.exitCode, 0);
    }
    const std::string out = dir.File("out.jsonl");
    const test::RunResult text = test::RunTool({kMonitor, "--read", notes, "--format", "jsonl", "-o", out});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.stderrText.find("cannot read " + notes + ": not a capture that tamsel-monitor writes"),
              std::string::npos)
        << text.stderrText;
    EXPECT_FALSE(test::FileExists(out));

    const test::RunResult missing = test::RunTool({kMonitor, "--read", dir.File("none.pcapng")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.stderrText.find("cannot read " + dir.File("none.pcapng") + ": No such file"), std::string::npos)
        << missing.stderrText;

    // Reading a file into itself would empty it first.
    CaptureScript("jsonl", dir.File("live.jsonl"));
    const std::string live = ReadFile(dir.File("live.jsonl"));
    const test::RunResult self =
        test::RunTool({kMonitor, "--read", dir.File("live.jsonl"), "--format", "jsonl", "-o", dir.File("live.jsonl")});
    EXPECT_EQ(self.exitCode, 2) << self.stderrText;
    EXPECT_EQ(ReadFile(dir.File("live.jsonl")), live);

    // Cut in the middle of its fourth row.
    const std::size_t third = live.find('\n', live.find('\n', live.find('\n') + 1) + 1);
    const std::string cut = dir.File("cut.jsonl");
    {
        const test::RunResult made =
            test::RunTool({"/usr/bin/head", "-c", std::to_string(third + 20), dir.File("live.jsonl")}, cut);
        ASSERT_EQ(made.exitCode, 0);
    }
    const test::RunResult shortRead = test::RunTool({kMonitor, "--read", cut, "--format", "jsonl", "-o", out});
    EXPECT_EQ(shortRead.exitCode, 1);
    EXPECT_NE(shortRead.stderrText.find(cut + " is cut short: line 4 is cut short; wrote the 3 entries before it"),
              std::string::npos)
        << shortRead.stderrText;
    EXPECT_EQ(ReadFile(out), live.substr(0, third + 1));
}

}  // namespace
}  // namespace tamsel::tools

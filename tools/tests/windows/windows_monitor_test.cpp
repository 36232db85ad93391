// tamsel-monitor.exe and tamsel-sim.exe as Windows processes on this build's
// capture area: the session in every format, byte-clean; the run ended by a
// console control event or --duration, capture switched off only by the
// monitor that switched it on; the area's objects named in the report; an
// output that is held back; and an output path past the system's limit.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "os/win32_text.h"
#include "support/csv_reader.h"
#include "support/jsonl_reader.h"
#include "windows/windows_tools.h"

namespace tamsel::tools::test {
namespace {

struct FormatCase {
    const char* format;
};

class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

// Each format's file holds what the simulator's producers logged, and only
// line feeds where the format puts them: no text-mode \r\n anywhere.
TEST_P(EveryFormat, CarriesTheSimulatorsSessionByteForByte) {
    const std::string format = GetParam().format;
    TempDir dir;
    const std::string out = dir.File("out." + format), log = dir.File("sim.log");
    const std::string said = RecordWithMonitor({"--all", "--clear", "--format", format, "-o", out}, SimSession(log));
    if (HasFailure()) return;
    const SimLog logged = ReadSimLog(log);
    ASSERT_GT(logged.master.size(), 40u);
    ASSERT_GT(logged.slave.size(), 40u);
    const std::string content = ReadFile(out);
    ASSERT_FALSE(content.empty());

    std::vector<LoggedItem> seen;
    if (format == "jsonl") {
        EXPECT_EQ(content.find('\r') == std::string::npos ? 0 : 1, 0) << "a carriage return in the jsonl";
        seen = ItemsOf(RecordRows(out));
    } else if (format == "csv") {
        // RFC 4180: CRLF ends each row, and nothing adds a second CR.
        EXPECT_EQ(content.find("\r\r"), std::string::npos);
        const auto rows = ReadCsv(content);
        ASSERT_GT(rows.size(), 1u);
        const auto column = [&](const char* name) {
            return static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin());
        };
        for (std::size_t i = 1; i < rows.size(); ++i) {
            // Unanswered commands and the decoder's notes are no records.
            if (rows[i][column("kind")] == "TIMEOUT" || rows[i][column("kind")] == "NOTE") continue;
            const int type = std::stoi(rows[i][column("type")]);
            seen.push_back(LoggedItem{type, type == 2 ? rows[i][column("text")] : BytesOfHex(rows[i][column("hex")])});
        }
    } else if (format == "text") {
        EXPECT_EQ(content.find('\r'), std::string::npos) << "a carriage return in the text";
        // Comments as the text shows them, UTF-8 kept as it is.
        EXPECT_NE(content.find("comment   Grüße aus Köln\n"), std::string::npos) << content.substr(0, 2000);
        EXPECT_NE(content.find("comment   Ωμέγα 日本 ✓\n"), std::string::npos);
        EXPECT_NE(content.find("comment   line\\r\\nbreak\n"), std::string::npos);
        return;
    } else {
        // Blocks end to end to the file's last byte: a section header, three
        // interfaces, one packet block per record and per note of the
        // decoder, a statistics block per
        // interface with the stop. The Linux stage reads the
        // same kind of file with tshark and the dissector.
        std::uint32_t magic = 0;
        ASSERT_GE(content.size(), 12u);
        std::memcpy(&magic, content.data() + 8, 4);
        EXPECT_EQ(magic, 0x1A2B3C4Du);
        std::size_t at = 0, blocks = 0;
        while (at + 12 <= content.size()) {
            std::uint32_t length = 0, trailer = 0;
            std::memcpy(&length, content.data() + at + 4, 4);
            ASSERT_GE(length, 12u);
            ASSERT_LE(at + length, content.size()) << "block " << blocks << " runs past the end";
            std::memcpy(&trailer, content.data() + at + length - 4, 4);
            ASSERT_EQ(trailer, length) << "block " << blocks;
            at += length;
            ++blocks;
        }
        EXPECT_EQ(at, content.size());
        EXPECT_EQ(blocks, 4 + logged.master.size() + logged.slave.size() + NoteFrames(content) + 3);
        return;
    }
    const SimLog split = SplitBySender(seen);
    ExpectSameItems(split.master, logged.master, "master");
    ExpectSameItems(split.slave, logged.slave, "slave");
    EXPECT_NE(said.find("tamsel-monitor: " + std::to_string(seen.size()) + " records in"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(FormatCase{"jsonl"}, FormatCase{"csv"}, FormatCase{"text"},
                                           FormatCase{"pcapng"}),
                         [](const auto& param) { return std::string(param.param.format); });

// A path the system's code page cannot spell: the monitor takes the wide
// command line and opens the file by its UTF-16 name.
TEST(Output, APathWithCharactersBeyondTheCodePage) {
    TempDir dir;
    const std::string out = dir.File("Messung-Ωμέγα-日本.jsonl");
    RecordWithMonitor({"--clear", "--format", "jsonl", "-o", out}, {kProducer, "script", "1:ff00", "2:656e6400"});
    const auto rows = RecordRows(out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["name"], "CONNECT");
    EXPECT_EQ(rows[1]["text"], "end");
}

// An output path of 300 characters, past the system's limit of 260: the
// monitor hands it to the system in the long form. (The test makes the
// directories the same way.)
TEST(Output, APathOf300Characters) {
    TempDir dir;
    std::string path = dir.Path();
    std::replace(path.begin(), path.end(), '/', '\\');
    const std::string part(50, 'd');
    while (path.size() + 1 + part.size() < 300 - 20) {
        path += "\\" + part;
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + os::win32::Wide(path)).c_str(), nullptr)) << GetLastError();
    }
    const std::string name = "out" + std::string(300 - path.size() - 1 - 9, 'f') + ".jsonl";
    const std::string out = path + "\\" + name;
    ASSERT_EQ(out.size(), 300u);
    RecordWithMonitor({"--clear", "--format", "jsonl", "-o", out}, {kProducer, "script", "1:ff00", "2:656e6400"});
    const auto rows = RecordRows(out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["name"], "CONNECT");
    EXPECT_EQ(rows[1]["text"], "end");
}

// A console control event ends a run as SIGINT does on Linux: what was taken
// is written, the summary printed, and capture switched off only by the
// monitor that switched it on.
TEST(Stopping, AConsoleEventEndsTheRunAndLeavesCaptureAsItFoundIt) {
    struct Case {
        bool switchedOnBefore;
        const char* says;
    };
    for (const Case c : {Case{false, "tamsel-monitor: capture on at"}, Case{true, "tamsel-monitor: capture was already on"}}) {
        SCOPED_TRACE(c.switchedOnBefore ? "capture already on" : "capture off");
        TempDir dir;
        // Holds the area between the monitors, so that its options survive them.
        auto holder = ToolProcess::Start(
            {kProducer, "script", c.switchedOnBefore ? "capture:on" : "capture:off", "hold:stdin"});
        ASSERT_TRUE(holder->WaitForStderrLine("holding")) << holder->StderrSoFar();
        const std::string out = dir.File("out.jsonl");
        auto monitor = ToolProcess::Start({kMonitor, "--format", "jsonl", "-o", out});
        ASSERT_TRUE(monitor->WaitForStderrLine(c.says)) << monitor->StderrSoFar();
        const RunResult script = RunTool({kProducer, "script", "1:ff00", "0:ff0d", "2:656e6400"});
        ASSERT_EQ(script.exitCode, 0) << script.stderrText;
        monitor->Signal(0);
        ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
        EXPECT_NE(monitor->StderrSoFar().find("tamsel-monitor: 3 records in"), std::string::npos)
            << monitor->StderrSoFar();
        EXPECT_EQ(RecordRows(out).size(), 3u);
        EXPECT_EQ(CaptureLeftOn(), c.switchedOnBefore);
        holder->CloseStdin();
        EXPECT_EQ(holder->Wait(), 0);
    }
}

TEST(Stopping, DurationEndsAnIdleRun) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = RunTool({kMonitor, "--duration", "0.5"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_NE(run.stderrText.find("tamsel-monitor: 0 records in"), std::string::npos) << run.stderrText;
}

// The monitor writes jsonl to a pipe that the test does not read until the
// burst is over: its output thread is stuck in a write all along, and the
// drain thread takes every record meanwhile.
TEST(KeepsUp, ABurstBeyondTheRingArrivesWholeWhileTheOutputIsHeldBack) {
    constexpr int kRecords = 12000;  // three times what the ring holds
    auto monitor = ToolProcess::Start({kMonitor, "--clear", "--daq", "--format", "jsonl"}, ToolProcess::kStdoutPipe);
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    const RunResult burst = RunTool({kProducer, "burst", std::to_string(kRecords), "10000"});
    EXPECT_NE(burst.stderrText.find("burst logged " + std::to_string(kRecords) + " refused 0"), std::string::npos)
        << burst.stderrText;
    monitor->Signal(0);
    const std::vector<nlohmann::json> rows = ParseJsonl(monitor->ReadStdoutToEnd());
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRecords));
    for (int i = 0; i < kRecords; ++i) {
        const std::string bytes = BytesOfHex(rows[static_cast<std::size_t>(i)]["hex"]);
        std::uint32_t number = 0;
        ASSERT_EQ(bytes.size(), 64u);
        std::memcpy(&number, bytes.data() + 1, sizeof number);
        ASSERT_EQ(number, static_cast<std::uint32_t>(i));
    }
}

}  // namespace
}  // namespace tamsel::tools::test

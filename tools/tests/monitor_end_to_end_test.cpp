// tamsel-monitor as a real process on this build's capture area: it keeps up
// while its output is held back, shows the library's marker when its own
// buffer is full, shares capture with another consumer, says why it cannot
// reach the area, keeps whole records after a write error, and shows its
// status line on a terminal only.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/jsonl_reader.h"
#include "support/test_files.h"
#include "support/tool_process.h"
#include "support/tshark_reader.h"

namespace tamsel::tools {
namespace {

using test::ParseJsonl;
using test::ReadFile;
using test::TempDir;
using test::ToolProcess;

const std::string kMonitor = TAMSEL_MONITOR_PATH;
const std::string kSim = TAMSEL_SIM_PATH;
const std::string kRingFiller = TAMSEL_RING_FILLER_PATH;
const std::string kProducer = TAMSEL_TEST_PRODUCER_PATH;

struct Burst {
    long long logged = 0;
    long long refused = 0;
};

Burst RunBurst(long long count, long long rate) {
    const test::RunResult run = test::RunTool({kProducer, "burst", std::to_string(count), std::to_string(rate)});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    Burst burst;
    std::smatch m;
    if (std::regex_search(run.stderrText, m, std::regex(R"(burst logged (\d+) refused (\d+))"))) {
        burst.logged = std::stoll(m[1]);
        burst.refused = std::stoll(m[2]);
    } else {
        ADD_FAILURE() << run.stderrText;
    }
    return burst;
}

// What a burst's jsonl rows hold: each record's number, each checked to be
// the packet the producer made; -1 for an overflow marker.
std::vector<long long> BurstNumbers(const std::vector<nlohmann::json>& rows) {
    std::vector<long long> numbers;
    for (const nlohmann::json& row : rows) {
        if (row["kind"] == "OVERFLOW") {
            numbers.push_back(-1);
            continue;
        }
        const std::string bytes = test::BytesOfHex(row["hex"]);
        EXPECT_EQ(bytes.size(), 64u) << row.dump();
        if (bytes.size() != 64) break;
        std::uint32_t number = 0;
        std::memcpy(&number, bytes.data() + 1, sizeof number);
        for (std::size_t k = 5; k < 64; ++k) {
            EXPECT_EQ(static_cast<unsigned char>(bytes[k]), (number + k) & 0xFF) << "record " << number;
        }
        numbers.push_back(number);
    }
    return numbers;
}

// The monitor writes jsonl to a pipe that the test does not read until the
// burst is over: its output thread is stuck in a write all along.
std::unique_ptr<ToolProcess> StartHeldBackMonitor(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {kMonitor, "--clear", "--daq", "--format", "jsonl"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto monitor = ToolProcess::Start(args, ToolProcess::kStdoutPipe);
    EXPECT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    return monitor;
}

TEST(MonitorKeepsUp, APacedBurstBeyondTheRingArrivesWholeWhileTheOutputIsHeldBack) {
    // 20000 records of 71 ring bytes: five times what the ring holds, a
    // fiftieth of the default buffer.
    constexpr long long kRecords = 20000;
    auto monitor = StartHeldBackMonitor({});
    const Burst burst = RunBurst(kRecords, 40000);
    monitor->Signal(SIGTERM);
    const std::vector<nlohmann::json> rows = ParseJsonl(monitor->ReadStdoutToEnd());
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();

    EXPECT_EQ(burst.logged, kRecords);
    EXPECT_EQ(burst.refused, 0);
    const std::vector<long long> numbers = BurstNumbers(rows);
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kRecords));
    for (long long i = 0; i < kRecords; ++i) ASSERT_EQ(numbers[i], i) << "entry " << i;
    EXPECT_NE(monitor->StderrSoFar().find("0 overflow runs"), std::string::npos) << monitor->StderrSoFar();
}

TEST(MonitorKeepsUp, AFullBufferLeavesTheLossToTheLibrarysMarker) {
    // The smallest buffer holds about 29000 of these; the ring 3700 more.
    constexpr long long kRecords = 80000;
    auto monitor = StartHeldBackMonitor({"--buffer", "2M"});
    const Burst burst = RunBurst(kRecords, 200000);
    monitor->Signal(SIGTERM);
    const std::vector<nlohmann::json> rows = ParseJsonl(monitor->ReadStdoutToEnd());
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();

    ASSERT_GT(burst.refused, 0);
    EXPECT_EQ(burst.logged + burst.refused, kRecords);
    // Every record logged arrives, in order; where numbers are missing, a
    // marker stands, and nowhere else.
    const std::vector<long long> numbers = BurstNumbers(rows);
    long long records = 0, markers = 0, missing = 0, expected = 0;
    bool markerBefore = false;
    for (const long long number : numbers) {
        if (number < 0) {
            EXPECT_FALSE(markerBefore) << "two markers in a row";
            markerBefore = true;
            ++markers;
            continue;
        }
        ASSERT_GE(number, expected) << "out of order";
        EXPECT_EQ(number > expected, markerBefore) << "record " << number << ": a gap without a marker, or a marker without a gap";
        missing += number - expected;
        expected = number + 1;
        markerBefore = false;
        ++records;
    }
    EXPECT_EQ(records, burst.logged);
    EXPECT_GE(markers, 1);
    EXPECT_EQ(missing + (kRecords - expected), burst.refused);
    EXPECT_NE(monitor->StderrSoFar().find("the buffer filled up"), std::string::npos) << monitor->StderrSoFar();
}

TEST(SessionAnalysis, LatencyAndUnansweredOnTheLibrarysTicks) {
    TempDir dir;
    const std::string out = dir.File("out.jsonl");
    auto monitor = ToolProcess::Start({kMonitor, "--clear", "--format", "jsonl", "-o", out, "--timeout", "100", "--stats"});
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    // CONNECT answered after at least 30 ms; GET_STATUS never.
    const test::RunResult script =
        test::RunTool({kProducer, "script", "1:ff00", "sleep:30", "0:ff0d000840000101", "1:fd", "sleep:400", "2:656e6400"});
    ASSERT_EQ(script.exitCode, 0) << script.stderrText;
    monitor->Signal(SIGINT);
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();

    const std::vector<nlohmann::json> rows = ParseJsonl(ReadFile(out));
    ASSERT_EQ(rows.size(), 5u) << ReadFile(out);
    EXPECT_EQ(rows[1]["kind"], "RES");
    EXPECT_GE(rows[1]["latency_ms"].get<int>(), 30);
    EXPECT_LT(rows[1]["latency_ms"].get<int>(), 30000);
    EXPECT_EQ(rows[3]["kind"], "TIMEOUT");
    EXPECT_EQ(rows[3]["name"], "GET_STATUS");
    EXPECT_EQ(rows[3]["latency_ms"], 100);
    EXPECT_EQ(rows[3]["time_ms"].get<int>(), rows[2]["time_ms"].get<int>() + 100);
    EXPECT_EQ(rows[3]["text"], "no answer within 100 ms (record 3)");
    EXPECT_EQ(rows[4]["kind"], "COMMENT");

    const std::string& err = monitor->StderrSoFar();
    const std::string latency = rows[1]["latency_ms"].dump();
    EXPECT_TRUE(std::regex_search(err, std::regex("XCP CONNECT +1 +0 +0 +" + latency + " +" + latency + " +" + latency + " +-")))
        << err;
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(XCP GET_STATUS +1 +0 +1 +- +- +- +-)"))) << err;
}

// Two simulators at once, each a master and a slave that answers every
// command: their commands interleave, and none of them is unanswered.
TEST(SessionAnalysis, TwoSimulatorsAtOnceLeaveNoCommandUnanswered) {
    TempDir dir;
    const std::string out = dir.File("out.jsonl");
    auto monitor = ToolProcess::Start({kMonitor, "--clear", "--format", "jsonl", "-o", out, "--stats"});
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    std::vector<std::unique_ptr<ToolProcess>> sims;
    for (int i = 0; i < 2; ++i) sims.push_back(ToolProcess::Start({kSim, "--duration", "0.3", "--rate", "50"}));
    for (auto& sim : sims) ASSERT_EQ(sim->Wait(), 0) << sim->StderrSoFar();
    monitor->Signal(SIGINT);
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();

    int commands = 0, answers = 0;
    for (const nlohmann::json& row : ParseJsonl(ReadFile(out))) {
        EXPECT_NE(row["kind"], "TIMEOUT") << row.dump();
        if (row["kind"] == "CMD") ++commands;
        if (row["kind"] == "RES" || row["kind"] == "ERR" || row["kind"] == "CRM") {
            ++answers;
            EXPECT_FALSE(row["answers"].is_null()) << row.dump();
        }
    }
    EXPECT_GT(commands, 60);
    EXPECT_EQ(answers, commands);
    // No command row of --stats counts one unanswered: name, sent,
    // overlapped, unanswered.
    const std::string& err = monitor->StderrSoFar();
    const std::regex commandRow(R"(\n  (XCP|CCP) [A-Z_ ]+? +\d+ +\d+ +(\d+) )");
    int rows = 0;
    for (auto at = std::sregex_iterator(err.begin(), err.end(), commandRow); at != std::sregex_iterator(); ++at) {
        ++rows;
        EXPECT_EQ((*at)[2], "0") << (*at)[0];
    }
    EXPECT_GE(rows, 20) << err;
}

TEST(SharedCapture, ASecondMonitorLeavesTheFirstOnesCaptureAlone) {
    TempDir dir;
    const std::string out = dir.File("first.jsonl");
    auto first = ToolProcess::Start({kMonitor, "--all", "--clear", "--format", "jsonl", "-o", out});
    ASSERT_TRUE(first->WaitForStderrLine("tamsel-monitor: capture on")) << first->StderrSoFar();

    // The second runs with the default kinds and comes and goes.
    const test::RunResult second = test::RunTool({kMonitor, "--duration", "0.3"});
    EXPECT_EQ(second.exitCode, 0) << second.stderrText;
    for (const char* said : {"capture was already on", "consumers share one ring",
                             "kept its options (commands, DAQ, STIM)", "times count from this monitor's start"}) {
        EXPECT_NE(second.stderrText.find(said), std::string::npos) << said << "\n" << second.stderrText;
    }

    // Capture is still on, with the first one's options: DAQ and STIM too.
    const test::RunResult sim = test::RunTool({kSim, "--duration", "0.3", "--rate", "100"});
    ASSERT_EQ(sim.exitCode, 0) << sim.stderrText;
    first->Signal(SIGTERM);
    ASSERT_EQ(first->Wait(), 0) << first->StderrSoFar();
    std::set<std::string> kinds;
    for (const nlohmann::json& row : ParseJsonl(ReadFile(out))) kinds.insert(row["kind"].get<std::string>());
    for (const char* kind : {"CMD", "RES", "DAQ", "STIM", "CRM", "COMMENT"}) {
        EXPECT_EQ(kinds.count(kind), 1u) << kind;
    }
}

// A consumer killed (as Windows terminates Wireshark's extcap) leaves capture
// on for as long as a producer holds the area; --switch-off ends it, says how
// it found it, and leaves the waiting records in the ring.
TEST(SharedCapture, SwitchOffEndsTheCaptureOfAConsumerThatWasKilled) {
    auto holder = ToolProcess::Start({kProducer, "script", "hold:stdin"});
    ASSERT_TRUE(holder->WaitForStderrLine("holding")) << holder->StderrSoFar();
    auto killed = ToolProcess::Start({kMonitor, "--all", "--clear", "-q", "-o", "/dev/null"});
    ASSERT_TRUE(killed->WaitForStderrLine("tamsel-monitor: capture on")) << killed->StderrSoFar();
    killed->Terminate();
    killed->Wait();
    ASSERT_EQ(test::RunTool({kProducer, "script", "1:ff00"}).exitCode, 0);

    const test::RunResult off = test::RunTool({kMonitor, "--switch-off"});
    EXPECT_EQ(off.exitCode, 0) << off.stderrText;
    EXPECT_EQ(off.stderrText,
              "tamsel-monitor: capture was on (commands, DAQ, STIM), 1 record waiting in the ring: switched it off. A "
              "consumer still draining gets nothing more; the records wait until one takes them or clears the ring\n");
    // Off: the next packet is not logged, and a second call finds it so.
    ASSERT_EQ(test::RunTool({kProducer, "script", "1:fd"}).exitCode, 0);
    const test::RunResult again = test::RunTool({kMonitor, "--switch-off"});
    EXPECT_EQ(again.exitCode, 0) << again.stderrText;
    EXPECT_EQ(again.stderrText,
              "tamsel-monitor: capture was off already (1 record waiting in the ring); nothing switched\n");
    holder->CloseStdin();
    EXPECT_EQ(holder->Wait(), 0);
}

TEST(SharedCapture, CaptureAlreadyOnCountsFromTheMonitorsOwnStart) {
    TempDir dir;
    auto filler = ToolProcess::Start({kRingFiller});
    ASSERT_TRUE(filler->WaitForStderrLine("filled ")) << filler->StderrSoFar();
    const std::string report = filler->StderrSoFar();
    const int filled = std::stoi(report.substr(report.find("filled ") + 7));
    const std::string out = dir.File("out.jsonl");
    const test::RunResult monitor =
        test::RunTool({kMonitor, "--count", std::to_string(filled + 1), "--format", "jsonl", "-o", out});
    filler->CloseStdin();
    EXPECT_EQ(filler->Wait(), 0);
    ASSERT_EQ(monitor.exitCode, 0) << monitor.stderrText;
    EXPECT_NE(monitor.stderrText.find("capture was already on"), std::string::npos) << monitor.stderrText;

    const auto rows = ParseJsonl(ReadFile(out));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(filled + 1));
    for (const nlohmann::json& row : rows) {
        EXPECT_EQ(row["clock"], "monitor_start");
        // Logged before the monitor started: a little before its zero.
        EXPECT_LE(row["time_ms"].get<std::int64_t>(), 0);
        EXPECT_GT(row["time_ms"].get<std::int64_t>(), -60000);
    }
    EXPECT_EQ(rows.back()["kind"], "OVERFLOW");
}

// The library refuses an area object that others may open. The monitor
// says so, object by object, rather than anything about capture.
TEST(AreaObjects, ALibraryThatCouldNotAttachIsReportedAsSuch) {
    TempDir dir;
    const std::string guard =
        std::string("/dev/shm/") + TAMSEL_TEST_AREA_NAME + "-guard." + std::to_string(::geteuid());
    struct stat before {};
    const bool existed = ::stat(guard.c_str(), &before) == 0;
    struct Restore {
        std::string path;
        bool existed;
        ~Restore() {
            if (existed) {
                ::chmod(path.c_str(), 0600);
            } else {
                ::unlink(path.c_str());
            }
        }
    } restore{guard, existed};
    if (!existed) {
        const int fd = ::open(guard.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::close(fd);
    }
    ASSERT_EQ(::chmod(guard.c_str(), 0644), 0) << std::strerror(errno);

    for (const std::vector<std::string> extra : {std::vector<std::string>{}, std::vector<std::string>{"--no-switch"}}) {
        const std::string out = dir.File("never.txt");
        std::vector<std::string> args = {kMonitor, "-o", out, "--duration", "5"};
        args.insert(args.end(), extra.begin(), extra.end());
        const test::RunResult run = test::RunTool(args);
        SCOPED_TRACE(extra.empty() ? "switching" : "--no-switch");
        EXPECT_EQ(run.exitCode, 1) << run.stderrText;
        for (const std::string& said : {std::string("the library could not attach to the capture area"), guard,
                                        std::string("refused, its mode 0644 lets others open it"), std::string("what to do")}) {
            EXPECT_NE(run.stderrText.find(said), std::string::npos) << said << "\n" << run.stderrText;
        }
        EXPECT_EQ(run.stderrText.find("already on"), std::string::npos) << run.stderrText;
        EXPECT_FALSE(test::FileExists(out));
    }
}

// Under a file-size limit below the area's size the library cannot create the
// area (and no process holds one here): the monitor names the limit, not
// /dev/shm.
TEST(AreaObjects, AFileSizeLimitThatKeepsTheAreaFromBeingCreatedIsNamed) {
    TempDir dir;
    const std::string out = dir.File("never.txt");
    const test::RunResult run =
        test::RunTool({"/usr/bin/prlimit", "--fsize=200000", kMonitor, "-o", out, "--duration", "5"});
    EXPECT_EQ(run.exitCode, 1) << run.stderrText;
    for (const char* said : {"nothing can be captured", "capture area /dev/shm/",
                             "file-size limit (ulimit -f) is 200000 bytes, below the area's 262144",
                             "raise the limit"}) {
        EXPECT_NE(run.stderrText.find(said), std::string::npos) << said << "\n" << run.stderrText;
    }
    EXPECT_EQ(run.stderrText.find("/dev/shm is mounted"), std::string::npos) << run.stderrText;
    EXPECT_FALSE(test::FileExists(out));
}

// What reached the file before the write error is kept, cut at the last whole
// record: a file size limit (prlimit) stands in for a full disk.
TEST(WriteErrors, WhatWasWrittenIsKeptUpToTheLastWholeRecord) {
    constexpr long kLimit = 100000;
    for (const std::string format : {"jsonl", "pcapng"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        auto filler = ToolProcess::Start({kRingFiller});
        ASSERT_TRUE(filler->WaitForStderrLine("filled ")) << filler->StderrSoFar();
        const std::string out = dir.File("out." + format);
        const test::RunResult run =
            test::RunTool({"/usr/bin/prlimit", "--fsize=" + std::to_string(kLimit), kMonitor, "--no-switch", "--format",
                           format, "-o", out});
        filler->CloseStdin();
        EXPECT_EQ(filler->Wait(), 0);
        EXPECT_EQ(run.exitCode, 1) << run.stderrText;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.stderrText, m,
                                      std::regex("cannot write " + out +
                                                 ": File too large; kept the first (\\d+) records, cut at the last "
                                                 "whole record")))
            << run.stderrText;
        const std::size_t kept = std::stoul(m[1]);
        const std::string content = ReadFile(out);
        EXPECT_LE(content.size(), static_cast<std::size_t>(kLimit));
        EXPECT_GT(kept, 10u);
        if (format == "jsonl") {
            ASSERT_FALSE(content.empty());
            EXPECT_EQ(content.back(), '\n');
            EXPECT_EQ(ParseJsonl(content).size(), kept);
        } else {
            // Blocks end to end to the file's last byte: a section header,
            // three interfaces, and one packet block per record kept.
            std::size_t at = 0, blocks = 0;
            while (at + 12 <= content.size()) {
                std::uint32_t length = 0;
                std::memcpy(&length, content.data() + at + 4, 4);
                ASSERT_GE(length, 12u);
                ASSERT_LE(at + length, content.size()) << "block " << blocks << " cut short";
                at += length;
                ++blocks;
            }
            EXPECT_EQ(at, content.size());
            EXPECT_EQ(blocks, 4 + kept);
            if (test::TsharkAvailable()) EXPECT_EQ(test::TsharkFrames(out, {"frame.number"}).size(), kept);
        }
    }
}

// BLF keeps its records in compressed containers: a write error leaves the
// header and the whole containers before it, each record in them counted.
TEST(WriteErrors, ABlfFileKeepsItsWholeContainers) {
    constexpr long kLimit = 60000;
    TempDir dir;
    const std::string out = dir.File("out.blf");
    // The area is made before the monitor starts: its size is past the limit.
    auto holder = ToolProcess::Start({kProducer, "script", "hold:stdin"});
    ASSERT_TRUE(holder->WaitForStderrLine("holding")) << holder->StderrSoFar();
    auto monitor = ToolProcess::Start({"/usr/bin/prlimit", "--fsize=" + std::to_string(kLimit), kMonitor, "--clear",
                                       "--daq", "--format", "blf", "-o", out});
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    RunBurst(40000, 200000);
    EXPECT_EQ(monitor->Wait(), 1) << monitor->StderrSoFar();
    holder->CloseStdin();
    EXPECT_EQ(holder->Wait(), 0);
    std::smatch m;
    const std::string said = monitor->StderrSoFar();
    ASSERT_TRUE(std::regex_search(said, m, std::regex("cannot write " + out +
                                                      ": File too large; kept the first (\\d+) records, cut at the "
                                                      "last whole record")))
        << said;
    const std::string content = ReadFile(out);
    ASSERT_GE(content.size(), 144u);
    EXPECT_EQ(content.substr(0, 4), "LOGG");
    // Containers end to end to the file's last byte, each padded as readers skip.
    std::size_t at = 144, containers = 0;
    while (at < content.size()) {
        ASSERT_EQ(content.substr(at, 4), "LOBJ") << "at byte " << at;
        std::uint32_t size = 0, type = 0;
        std::memcpy(&size, content.data() + at + 8, 4);
        std::memcpy(&type, content.data() + at + 12, 4);
        EXPECT_EQ(type, 10u);
        at += size + size % 4;
        ++containers;
    }
    EXPECT_EQ(at, content.size());
    EXPECT_GE(containers, 1u);
    // A container holds 128 KiB of frames of 116 bytes, 1129 of them.
    EXPECT_EQ(std::stoul(m[1]), containers * 1129);
}

// Runs the monitor under a pseudo-terminal (`script`), its output to a file.
std::string OnTerminal(const TempDir& dir, const std::string& options) {
    const std::string typescript = dir.File("typescript");
    const std::string command = "'" + kMonitor + "' --no-switch --duration 1.2 -o '" + dir.File("out.txt") + "' " + options;
    const test::RunResult run = test::RunTool({"/usr/bin/script", "-qec", command, "/dev/null"}, typescript);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    return ReadFile(typescript);
}

TEST(StatusLine, OnATerminalWhileWritingToAFileAndNeverInAPipe) {
    TempDir dir;
    const std::string shown = OnTerminal(dir, "");
    // Redrawn in place, then erased before the summary.
    EXPECT_NE(shown.find("\rtamsel-monitor: 0 records, 0/s, buffer 0% of 64 MiB, 0 overflow runs\x1b[K"),
              std::string::npos)
        << shown;
    const std::size_t erased = shown.rfind("\r\x1b[K");
    ASSERT_NE(erased, std::string::npos) << shown;
    EXPECT_LT(erased, shown.find("tamsel-monitor: 0 records in")) << shown;

    EXPECT_EQ(OnTerminal(dir, "--quiet").find("\rtamsel-monitor"), std::string::npos);
    const test::RunResult piped = test::RunTool({kMonitor, "--no-switch", "--duration", "1.2", "-o", dir.File("o")});
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.stderrText.find('\r'), std::string::npos) << piped.stderrText;
    EXPECT_EQ(piped.stderrText.find("\x1b["), std::string::npos) << piped.stderrText;
}

}  // namespace
}  // namespace tamsel::tools

// The monitor reads the library's clock. On a machine that has slept, the
// boot-time clock (the library's tick on Linux) runs ahead of the monotonic
// clock by the time asleep; a time namespace with a boot-time offset makes
// such a machine. The checks run inside one, as a re-run of this binary under
// `unshare -T --boottime`, which needs root (CI runs as root).
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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
const std::string kRingFiller = TAMSEL_RING_FILLER_PATH;
const std::string kProducer = TAMSEL_TEST_PRODUCER_PATH;
const std::string kSelf = TAMSEL_BOOT_CLOCK_TESTS_PATH;
constexpr long long kAsleepSeconds = 3600;

long long SecondsOf(clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return now.tv_sec;
}

TEST(BootClock, TimesComeOutRightOnAMachineThatHasSlept) {
    if (::geteuid() != 0) GTEST_SKIP() << "a time namespace needs root";
    const std::string command = "unshare -T --boottime " + std::to_string(kAsleepSeconds) + " --fork '" + kSelf +
                                "' --gtest_also_run_disabled_tests --gtest_filter='Asleep.*'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Inside the namespace only (run by the test above).
class Asleep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(SecondsOf(CLOCK_BOOTTIME) - SecondsOf(CLOCK_MONOTONIC), kAsleepSeconds)
            << "not inside a time namespace with a boot-time offset";
    }
};

// Capture already on: times count from the monitor's own start, on the
// library's clock, and pcapng turns them into this moment's wall-clock time.
TEST_F(Asleep, DISABLED_CaptureAlreadyOnCountsFromTheMonitorsStart) {
    TempDir dir;
    auto filler = ToolProcess::Start({kRingFiller});
    ASSERT_TRUE(filler->WaitForStderrLine("filled ")) << filler->StderrSoFar();
    const std::string report = filler->StderrSoFar();
    const std::string count = std::to_string(std::stoi(report.substr(report.find("filled ") + 7)) + 1);
    const std::string jsonl = dir.File("out.jsonl"), pcapng = dir.File("out.pcapng");
    // The first monitor takes the records; the second sees the ring empty and
    // stops on its own after a moment.
    const test::RunResult first = test::RunTool({kMonitor, "--count", count, "--format", "jsonl", "-o", jsonl});
    ASSERT_EQ(first.exitCode, 0) << first.stderrText;
    const auto rows = ParseJsonl(ReadFile(jsonl));
    ASSERT_GT(rows.size(), 1000u);
    for (const nlohmann::json& row : rows) {
        ASSERT_EQ(row["clock"], "monitor_start");
        // Logged before the monitor started: a little before its zero.
        ASSERT_LE(row["time_ms"].get<long long>(), 0) << row.dump();
        ASSERT_GT(row["time_ms"].get<long long>(), -60000) << row.dump();
    }

    // Again, into pcapng: each frame's wall-clock time is about now.
    filler->WriteStdin("\n");
    filler->CloseStdin();
    EXPECT_EQ(filler->Wait(), 0);
    auto again = ToolProcess::Start({kRingFiller});
    ASSERT_TRUE(again->WaitForStderrLine("filled ")) << again->StderrSoFar();
    const test::RunResult second = test::RunTool({kMonitor, "--count", "5", "--format", "pcapng", "-o", pcapng});
    again->CloseStdin();
    EXPECT_EQ(again->Wait(), 0);
    ASSERT_EQ(second.exitCode, 0) << second.stderrText;
    if (!test::TsharkAvailable()) GTEST_FAIL() << "tshark is not installed (the native stage installs it)";
    const auto frames = test::TsharkFrames(pcapng, {"frame.time_epoch"});
    ASSERT_EQ(frames.size(), 5u);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const nlohmann::json& frame : frames) {
        const double when = std::stod(frame["frame.time_epoch"].get<std::string>());
        EXPECT_LT(std::abs(when - now), 60.0) << "frame at " << when << ", now " << now;
    }
}

// Without switching, times are the raw tick, and a command left unanswered
// is found by the monitor's own clock while nothing comes.
TEST_F(Asleep, DISABLED_NoSwitchReportsAnUnansweredCommandWhileIdle) {
    TempDir dir;
    const std::string out = dir.File("out.jsonl");
    auto monitor = ToolProcess::Start({kMonitor, "--no-switch", "--timeout", "100", "--format", "jsonl", "-o", out});
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: draining without switching")) << monitor->StderrSoFar();
    const test::RunResult producer = test::RunTool({kProducer, "script", "capture:on", "1:fd"});
    ASSERT_EQ(producer.exitCode, 0) << producer.stderrText;
    // Written while idle, 100 ms past the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<nlohmann::json> rows;
    while (std::chrono::steady_clock::now() < deadline) {
        rows = ParseJsonl(ReadFile(out));
        if (rows.size() >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    monitor->Signal(SIGINT);
    EXPECT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
    test::RunTool({kProducer, "script", "capture:off"});
    ASSERT_EQ(rows.size(), 2u) << ReadFile(out);
    EXPECT_EQ(rows[0]["clock"], "raw_tick");
    EXPECT_EQ(rows[0]["name"], "GET_STATUS");
    const long long uptimeMs = SecondsOf(CLOCK_BOOTTIME) * 1000;
    EXPECT_NEAR(static_cast<double>(rows[0]["time_ms"].get<long long>() % 4294967296LL),
                static_cast<double>(uptimeMs % 4294967296LL), 60000.0);
    EXPECT_EQ(rows[1]["kind"], "TIMEOUT");
    EXPECT_EQ(rows[1]["time_ms"].get<long long>(), rows[0]["time_ms"].get<long long>() + 100);
}

}  // namespace
}  // namespace tamsel::tools

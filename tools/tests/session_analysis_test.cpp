// Latency, unanswered commands and --stats, from a scripted exchange with
// known ticks: the records go through the drain and the output as the monitor
// runs them, over a stand-in for the capture area.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/capture_buffer.h"
#include "monitor/drain.h"
#include "monitor/output_loop.h"
#include "monitor/session_stats.h"
#include "support/fake_ring.h"
#include "support/jsonl_reader.h"
#include "support/test_files.h"

namespace tamsel::tools {
namespace {

using test::FakeEntry;
using test::FakeRing;

struct Step {
    std::uint32_t tick;
    int type;  // -1: an overflow marker
    std::vector<std::uint8_t> bytes;
};

// XCP (1 master, 0 slave) and CCP (3 master, 4 slave); the timeout is 2000 ms.
const std::vector<Step> kScript = {
    {1000, 1, {0xFF, 0x00}},                    // CONNECT
    {1003, 0, {0xFF, 0x0D}},                    //   RES after 3 ms
    {1010, 1, {0xFD}},                          // GET_STATUS: no answer before the next command
    {1500, 1, {0xF6, 0, 0, 0, 0, 0, 0, 0}},     // SET_MTA
    {1502, 0, {0xFE, 0x22}},                    //   ERR_OUT_OF_RANGE after 2 ms
    {2000, 1, {0xF5, 0x04}},                    // UPLOAD
    {3500, 0, {0xFD, 0x05}},                    //   EV_CMD_PENDING: the slave asks for more time
    {5000, 0, {0xFF, 1, 2, 3, 4}},              //   RES after 3000 ms, in time
    {6000, 1, {0xF0, 0x02, 0x12, 0x34}},        // DOWNLOAD: never answered
    {6100, 3, {0x01, 0x01, 0, 0, 0, 0, 0, 0}},  // CCP CONNECT ctr=1
    {6105, 4, {0xFF, 0x00, 0x01, 0, 0, 0, 0, 0}},
    {6200, 3, {0x04, 0x02, 4, 0, 0, 0, 0, 0}},  // CCP UPLOAD ctr=2
    {6201, 4, {0xFF, 0x33, 0x02, 0, 0, 0, 0, 0}},  // access denied
    {6300, 3, {0x03, 0x03, 2, 0, 0, 0, 0, 0}},  // CCP DNLOAD ctr=3: no answer before the next command
    {6400, 3, {0x02, 0x04, 0, 0, 0, 0, 0, 0}},  // CCP SET_MTA ctr=4
    {6401, 4, {0xFF, 0x00, 0x04, 0, 0, 0, 0, 0}},
    {8000, 0, {0x00, 1, 2, 3}},                 // DAQ at DOWNLOAD's deadline: still in time
    {8001, 0, {0x00, 1, 2, 3}},                 // one ms later: DOWNLOAD timed out at 8000
    {8002, 0, {0xFD, 0x06}},                    // EV_DAQ_OVERLOAD
    {8100, -1, {}},                             // an overflow run
    {9000, 0, {0x00, 1, 2, 3}},
    {9010, 0, {0x01, 1, 2, 3}},
    {9100, 1, {0xFA, 0x01}},  // GET_ID four times: 1, 2, 3 and 50 ms
    {9101, 0, {0xFF, 0}},
    {9110, 1, {0xFA, 0x01}},
    {9112, 0, {0xFF, 0}},
    {9120, 1, {0xFA, 0x01}},
    {9123, 0, {0xFF, 0}},
    {9130, 1, {0xFA, 0x01}},
    {9180, 0, {0xFF, 0}},
    {9500, 1, {0xFE}},        // DISCONNECT: its time runs out after the capture ended
    {9600, 0, {0xFD, 0x07}},  // EV_SESSION_TERMINATED
};

struct Outcome {
    std::string output;
    std::string stats;
};

Outcome RunScript(OutputFormat format) {
    FakeRing::Instance().Reset();
    for (const Step& step : kScript) {
        FakeEntry entry;
        entry.marker = step.type < 0;
        entry.timestamp = step.tick;
        entry.type = static_cast<std::uint8_t>(step.type);
        entry.bytes = step.bytes;
        FakeRing::Instance().Push(entry);
    }
    // All of it is taken first, so the output never waits and only the
    // records' own ticks decide, up to the end: the ticks are raw, and the
    // machine has been up longer than 12 s, so DISCONNECT's time has run out.
    CaptureBuffer buffer(CaptureBuffer::kMinimumBytes);
    std::atomic<bool> stop{false};
    Drain drain(buffer, &FakeRing::Take, DrainLimits{kScript.size(), std::nullopt}, stop);
    drain.Run();

    test::TempDir dir;
    const std::string path = dir.File("out");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    OutputSink sink(fd);
    SessionInfo session;
    session.clock = Clock::RawTick;
    auto writer = MakeWriter(format, sink, session);
    writer->Begin();
    TrafficSummary summary;
    SessionStats stats(Clock::RawTick);
    OutputSettings settings;
    settings.clock = Clock::RawTick;
    settings.timeoutMs = 2000;
    OutputLoop loop(buffer, drain, *writer, sink, settings, summary, &stats, nullptr);
    EXPECT_EQ(loop.Run(), OutputEnd::Done);
    ::close(fd);
    return Outcome{test::ReadFile(path), stats.Table()};
}

TEST(SessionAnalysis, LatencyAndUnansweredCommandsInJsonl) {
    const auto rows = test::ParseJsonl(RunScript(OutputFormat::Jsonl).output);
    ASSERT_EQ(rows.size(), kScript.size() + 4);

    std::vector<std::string> answers, timeouts;
    for (const nlohmann::json& row : rows) {
        if (row["kind"] == "RES" || row["kind"] == "ERR" || row["kind"] == "CRM") {
            answers.push_back(row["answers"].get<std::string>() + " " + row["latency_ms"].dump());
        } else {
            EXPECT_TRUE(row["latency_ms"].is_null() || row["kind"] == "TIMEOUT") << row.dump();
        }
        if (row["kind"] == "TIMEOUT") {
            EXPECT_TRUE(row["seq"].is_null());
            timeouts.push_back(row["source"].get<std::string>() + " " + row["name"].get<std::string>() + " at " +
                               row["time_ms"].dump() + " after " + row["latency_ms"].dump() + ": " +
                               row["text"].get<std::string>());
        }
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"CONNECT 3", "SET_MTA 2", "UPLOAD 3000", "CONNECT 5", "UPLOAD 1",
                                                 "SET_MTA 1", "GET_ID 1", "GET_ID 2", "GET_ID 3", "GET_ID 50"}));
    EXPECT_EQ(timeouts, (std::vector<std::string>{
                            "xcp_m2s GET_STATUS at 1500 after 490: no answer before the next command (record 3)",
                            "ccp_m2s DNLOAD at 6400 after 100: no answer before the next command (record 14)",
                            "xcp_m2s DOWNLOAD at 8000 after 2000: no answer within 2000 ms (record 9)",
                            "xcp_m2s DISCONNECT at 11500 after 2000: no answer within 2000 ms (record 31)",
                        }));
    // Each TIMEOUT row comes where its moment falls among the records.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(rows[i]["time_ms"].get<std::int64_t>(), rows[i - 1]["time_ms"].get<std::int64_t>()) << i;
    }
    EXPECT_EQ(rows.back()["name"], "DISCONNECT");
    EXPECT_EQ(rows.back()["kind"], "TIMEOUT");
    EXPECT_EQ(rows.back()["type"], 1);
}

TEST(SessionAnalysis, TextShowsLatencyAndTimeouts) {
    const std::string text = RunScript(OutputFormat::Text).output;
    for (const char* expected : {
             "     1.003  XCP S->M  RES CONNECT +3 ms                                    2  FF 0D\n",
             "     1.500  XCP M->S  TIMEOUT GET_STATUS: no answer before the next command (sent at 1.010 s)\n",
             "     6.201  CCP S->M  CRM access denied ctr=2 (UPLOAD) +1 ms               8  FF 33 02 00 00 00 00 00\n",
             "     6.400  CCP M->S  TIMEOUT DNLOAD ctr=3: no answer before the next command (sent at 6.300 s)\n",
             "     8.000  XCP M->S  TIMEOUT DOWNLOAD: no answer within 2000 ms (sent at 6.000 s)\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

// The table, each line with its runs of spaces made single.
std::set<std::string> TableLines(const std::string& table) {
    std::set<std::string> lines;
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, joined;
        while (words >> word) joined += (joined.empty() ? "" : " ") + word;
        lines.insert(joined);
    }
    return lines;
}

TEST(SessionAnalysis, StatsTable) {
    const std::set<std::string> lines = TableLines(RunScript(OutputFormat::Csv).stats);
    for (const char* expected : {
             "command sent unanswered p50 ms p99 ms max ms errors",
             "XCP CONNECT 1 0 3 3 3 -",
             "XCP GET_STATUS 1 1 - - - -",
             "XCP SET_MTA 1 0 2 2 2 ERR_OUT_OF_RANGE 1",
             "XCP UPLOAD 1 0 3000 3000 3000 -",
             "XCP DOWNLOAD 1 1 - - - -",
             "XCP GET_ID 4 0 2 50 50 -",
             "XCP DISCONNECT 1 1 - - - -",
             "CCP CONNECT 1 0 5 5 5 -",
             "CCP UPLOAD 1 0 1 1 1 access denied 1",
             "CCP DNLOAD 1 1 - - - -",
             "CCP SET_MTA 1 0 1 1 1 -",
             "XCP DAQ pid 0 3 8.000 9.000 2.0",
             "XCP DAQ pid 1 1 9.010 9.010 -",
             "8.002 s EV_DAQ_OVERLOAD",
             "8.100 s overflow run",
             "9.600 s EV_SESSION_TERMINATED",
         }) {
        EXPECT_EQ(lines.count(expected), 1u) << expected << "\n" << RunScript(OutputFormat::Csv).stats;
    }
}

}  // namespace
}  // namespace tamsel::tools

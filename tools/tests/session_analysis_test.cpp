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

#include "pipeline/capture_buffer.h"
#include "pipeline/drain.h"
#include "pipeline/output_loop.h"
#include "pipeline/session_stats.h"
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

// One session: XCP (1 master, 0 slave), then CCP (3 master, 4 slave); the
// timeout is 2000 ms. Its master sends one command at a time, and sends the
// next one only once the last was answered or its time ran out.
const std::vector<Step> kScript = {
    {1000, 1, {0xFF, 0x00}},                    // CONNECT
    {1003, 0, {0xFF, 0x0D}},                    //   RES after 3 ms
    {1010, 1, {0xFD}},                          // GET_STATUS: never answered, timed out at 3010
    {3500, 1, {0xF6, 0, 0, 0, 0, 0, 0, 0}},     // SET_MTA
    {3502, 0, {0xFE, 0x22}},                    //   ERR_OUT_OF_RANGE after 2 ms
    {4000, 1, {0xF5, 0x04}},                    // UPLOAD
    {5500, 0, {0xFD, 0x05}},                    //   EV_CMD_PENDING: the slave asks for more time
    {7000, 0, {0xFF, 1, 2, 3, 4}},              //   RES after 3000 ms, in time
    {8000, 1, {0xF0, 0x02, 0x12, 0x34}},        // DOWNLOAD: never answered
    {8100, 3, {0x01, 0x01, 0, 0, 0, 0, 0, 0}},  // CCP CONNECT ctr=1
    {8105, 4, {0xFF, 0x00, 0x01, 0, 0, 0, 0, 0}},
    {8200, 3, {0x04, 0x02, 4, 0, 0, 0, 0, 0}},  // CCP UPLOAD ctr=2
    {8201, 4, {0xFF, 0x33, 0x02, 0, 0, 0, 0, 0}},  // access denied
    {8300, 3, {0x03, 0x03, 2, 0, 0, 0, 0, 0}},  // CCP DNLOAD ctr=3: never answered, timed out at 10300
    {10000, 0, {0x00, 1, 2, 3}},                // DAQ at DOWNLOAD's deadline: still in time
    {10001, 0, {0x00, 1, 2, 3}},                // one ms later: DOWNLOAD timed out at 10000
    {10002, 0, {0xFD, 0x06}},                   // EV_DAQ_OVERLOAD
    {10100, -1, {}},                            // an overflow run
    {10400, 3, {0x02, 0x04, 0, 0, 0, 0, 0, 0}},  // CCP SET_MTA ctr=4
    {10401, 4, {0xFF, 0x00, 0x04, 0, 0, 0, 0, 0}},
    {11000, 0, {0x00, 1, 2, 3}},
    {11010, 0, {0x01, 1, 2, 3}},
    {11100, 1, {0xFA, 0x01}},  // GET_ID four times: 1, 2, 3 and 50 ms
    {11101, 0, {0xFF, 0}},
    {11110, 1, {0xFA, 0x01}},
    {11112, 0, {0xFF, 0}},
    {11120, 1, {0xFA, 0x01}},
    {11123, 0, {0xFF, 0}},
    {11130, 1, {0xFA, 0x01}},
    {11180, 0, {0xFF, 0}},
    {11500, 1, {0xFE}},        // DISCONNECT: its time runs out after the capture ended
    {11600, 0, {0xFD, 0x07}},  // EV_SESSION_TERMINATED
};

// Two XCP masters and two CCP masters at once, each waiting for its own
// answers; the XCP slaves answer in turn, the CCP ones in any order.
const std::vector<Step> kSessionsAtOnce = {
    {1000, 1, {0xFF, 0x00}},                       // A: CONNECT
    {1001, 1, {0xFD}},                             // B: GET_STATUS, while CONNECT waits
    {1004, 0, {0xFF, 0x0D}},                       //   CONNECT after 4 ms
    {1006, 0, {0xFF, 0x00, 0x01}},                 //   GET_STATUS after 5 ms
    {1010, 1, {0xFA, 0x01}},                       // A: GET_ID
    {1011, 1, {0xF6, 0, 0, 0, 0, 0, 0, 0}},        // B: SET_MTA, while GET_ID waits
    {1013, 0, {0xFF, 0x00}},                       //   GET_ID after 3 ms
    {1014, 0, {0xFE, 0x22}},                       //   SET_MTA's ERR_OUT_OF_RANGE after 3 ms
    {1020, 1, {0xF0, 0x02, 0x12, 0x34}},           // A: DOWNLOAD, never answered
    {1500, 3, {0x01, 0x07, 0, 0, 0, 0, 0, 0}},     // C: CCP CONNECT ctr=7
    {1501, 3, {0x01, 0x28, 0, 0, 0, 0, 0, 0}},     // D: CCP CONNECT ctr=40
    {1503, 4, {0xFF, 0x00, 0x28, 0, 0, 0, 0, 0}},  //   D's CONNECT after 2 ms
    {1504, 3, {0x04, 0x29, 4, 0, 0, 0, 0, 0}},     // D: CCP UPLOAD ctr=41
    {1505, 4, {0xFF, 0x00, 0x29, 0, 0, 0, 0, 0}},  //   UPLOAD after 1 ms
    {1506, 4, {0xFF, 0x00, 0x07, 0, 0, 0, 0, 0}},  //   C's CONNECT after 6 ms
    {1600, 3, {0x03, 0x08, 2, 0, 0, 0, 0, 0}},     // C: CCP DNLOAD ctr=8, never answered
    {1601, 3, {0x02, 0x2A, 0, 0, 0, 0, 0, 0}},     // D: CCP SET_MTA ctr=42
    {1602, 4, {0xFF, 0x00, 0x2A, 0, 0, 0, 0, 0}},  //   SET_MTA after 1 ms
    {3100, 0, {0x00, 1, 2, 3}},                    // DAQ: DOWNLOAD timed out at 3020
    {3700, 2, {'e', 'n', 'd', 0}},                 // DNLOAD timed out at 3600
};

struct Outcome {
    std::string output;
    std::string stats;
};

Outcome RunScript(OutputFormat format, const std::vector<Step>& script = kScript) {
    FakeRing::Instance().Reset();
    for (const Step& step : script) {
        FakeEntry entry;
        entry.marker = step.type < 0;
        entry.timestamp = step.tick;
        entry.type = static_cast<std::uint8_t>(step.type);
        entry.bytes = step.bytes;
        FakeRing::Instance().Push(entry);
    }
    // All of it is taken first, so the output never waits and only the
    // records' own ticks decide, up to the end: the ticks are raw, and the
    // machine has been up longer than 14 s, so DISCONNECT's time has run out.
    CaptureBuffer buffer(CaptureBuffer::kMinimumBytes);
    std::atomic<bool> stop{false};
    Drain drain(buffer, &FakeRing::Take, DrainLimits{script.size(), std::nullopt}, stop);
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

// Each answer as "command latency", each TIMEOUT row as a line, from jsonl.
struct Pairing {
    std::vector<std::string> answers;
    std::vector<std::string> timeouts;
};

Pairing PairingOf(const std::vector<nlohmann::json>& rows) {
    Pairing pairing;
    for (const nlohmann::json& row : rows) {
        if (row["kind"] == "RES" || row["kind"] == "ERR" || row["kind"] == "CRM") {
            pairing.answers.push_back(row["answers"].get<std::string>() + " " + row["latency_ms"].dump());
        } else {
            EXPECT_TRUE(row["latency_ms"].is_null() || row["kind"] == "TIMEOUT") << row.dump();
        }
        if (row["kind"] == "TIMEOUT") {
            EXPECT_TRUE(row["seq"].is_null());
            pairing.timeouts.push_back(row["source"].get<std::string>() + " " + row["name"].get<std::string>() +
                                       " at " + row["time_ms"].dump() + " after " + row["latency_ms"].dump() + ": " +
                                       row["text"].get<std::string>());
        }
    }
    // Each TIMEOUT row comes where its moment falls among the records.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(rows[i]["time_ms"].get<std::int64_t>(), rows[i - 1]["time_ms"].get<std::int64_t>()) << i;
    }
    return pairing;
}

TEST(SessionAnalysis, LatencyAndUnansweredCommandsInJsonl) {
    const auto rows = test::ParseJsonl(RunScript(OutputFormat::Jsonl).output);
    // Four TIMEOUT rows, and a NOTE that the answer to CONNECT is too short to follow.
    ASSERT_EQ(rows.size(), kScript.size() + 5);
    const Pairing pairing = PairingOf(rows);
    EXPECT_EQ(pairing.answers, (std::vector<std::string>{"CONNECT 3", "SET_MTA 2", "UPLOAD 3000", "CONNECT 5",
                                                         "UPLOAD 1", "SET_MTA 1", "GET_ID 1", "GET_ID 2", "GET_ID 3",
                                                         "GET_ID 50"}));
    EXPECT_EQ(pairing.timeouts, (std::vector<std::string>{
                                    "xcp_m2s GET_STATUS at 3010 after 2000: no answer within 2000 ms (record 3)",
                                    "xcp_m2s DOWNLOAD at 10000 after 2000: no answer within 2000 ms (record 9)",
                                    "ccp_m2s DNLOAD at 10300 after 2000: no answer within 2000 ms (record 14)",
                                    "xcp_m2s DISCONNECT at 13500 after 2000: no answer within 2000 ms (record 31)",
                                }));
    EXPECT_EQ(rows.back()["name"], "DISCONNECT");
    EXPECT_EQ(rows.back()["kind"], "TIMEOUT");
    EXPECT_EQ(rows.back()["type"], 1);
}

// Sessions at once: each answer pairs with its own command, and a command
// sent while another waits is no sign that the other went unanswered.
TEST(SessionAnalysis, SessionsAtOnceEachAnswerPairsWithItsCommand) {
    const auto rows = test::ParseJsonl(RunScript(OutputFormat::Jsonl, kSessionsAtOnce).output);
    ASSERT_EQ(rows.size(), kSessionsAtOnce.size() + 2);
    const Pairing pairing = PairingOf(rows);
    EXPECT_EQ(pairing.answers, (std::vector<std::string>{"CONNECT 4", "GET_STATUS 5", "GET_ID 3", "SET_MTA 3",
                                                         "CONNECT 2", "UPLOAD 1", "CONNECT 6", "SET_MTA 1"}));
    EXPECT_EQ(pairing.timeouts, (std::vector<std::string>{
                                    "xcp_m2s DOWNLOAD at 3020 after 2000: no answer within 2000 ms (record 9)",
                                    "ccp_m2s DNLOAD at 3600 after 2000: no answer within 2000 ms (record 16)",
                                }));
}

TEST(SessionAnalysis, TextShowsLatencyAndTimeouts) {
    const std::string text = RunScript(OutputFormat::Text).output;
    for (const char* expected : {
             "     1.003  XCP S->M  RES CONNECT +3 ms                                    2  FF 0D\n",
             "     3.010  XCP M->S  TIMEOUT GET_STATUS: no answer within 2000 ms (sent at 1.010 s)\n",
             "     8.201  CCP S->M  CRM access denied ctr=2 (UPLOAD) +1 ms               8  FF 33 02 00 00 00 00 00\n",
             "    10.300  CCP M->S  TIMEOUT DNLOAD ctr=3: no answer within 2000 ms (sent at 8.300 s)\n",
             "    10.000  XCP M->S  TIMEOUT DOWNLOAD: no answer within 2000 ms (sent at 8.000 s)\n",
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

void ExpectTableLines(const std::string& table, const std::vector<std::string>& expected) {
    const std::set<std::string> lines = TableLines(table);
    for (const std::string& line : expected) EXPECT_EQ(lines.count(line), 1u) << line << "\n" << table;
}

TEST(SessionAnalysis, StatsTable) {
    ExpectTableLines(RunScript(OutputFormat::Csv).stats,
                     {
                         "command sent overlapped unanswered p50 ms p99 ms max ms errors",
                         "XCP CONNECT 1 0 0 3 3 3 -",
                         "XCP GET_STATUS 1 0 1 - - - -",
                         "XCP SET_MTA 1 0 0 2 2 2 ERR_OUT_OF_RANGE 1",
                         "XCP UPLOAD 1 0 0 3000 3000 3000 -",
                         "XCP DOWNLOAD 1 0 1 - - - -",
                         "XCP GET_ID 4 0 0 2 50 50 -",
                         "XCP DISCONNECT 1 0 1 - - - -",
                         "CCP CONNECT 1 0 0 5 5 5 -",
                         "CCP UPLOAD 1 0 0 1 1 1 access denied 1",
                         "CCP DNLOAD 1 0 1 - - - -",
                         "CCP SET_MTA 1 0 0 1 1 1 -",
                         "XCP DAQ pid 0 3 10.000 11.000 2.0",
                         "XCP DAQ pid 1 1 11.010 11.010 -",
                         "10.002 s EV_DAQ_OVERLOAD",
                         "10.100 s overflow run",
                         "11.600 s EV_SESSION_TERMINATED",
                     });
}

TEST(SessionAnalysis, StatsCountCommandsSentWhileAnotherWaited) {
    ExpectTableLines(RunScript(OutputFormat::Csv, kSessionsAtOnce).stats,
                     {
                         "XCP CONNECT 1 0 0 4 4 4 -",
                         "XCP GET_STATUS 1 1 0 5 5 5 -",
                         "XCP GET_ID 1 0 0 3 3 3 -",
                         "XCP SET_MTA 1 1 0 3 3 3 ERR_OUT_OF_RANGE 1",
                         "XCP DOWNLOAD 1 0 1 - - - -",
                         "CCP CONNECT 2 1 0 2 6 6 -",
                         "CCP UPLOAD 1 1 0 1 1 1 -",
                         "CCP DNLOAD 1 0 1 - - - -",
                         "CCP SET_MTA 1 1 0 1 1 1 -",
                     });
}

}  // namespace
}  // namespace tamsel::tools

// Tamsel against a real XCP slave that nobody here wrote: XCPlite's c_demo.
// Our master configures DAQ on c_demo's counters through tamsel-tap, over UDP
// and over TCP, and tamsel-monitor takes what the tap logs. Here: the session
// as a whole, the capture against what the master saw on the wire, the tools'
// counts and the dissector; c_demo's DAQ in c_demo_daq_test.cpp, its A2L in
// c_demo_a2l_test.cpp.
#include <algorithm>
#include <regex>

#include "c_demo_counters.h"
#include "c_demo_fixture.h"
#include "capture_rows.h"
#include "same_as_jsonl.h"
#include "support/test_files.h"
#include "tshark_lua.h"

namespace tamsel::peers::test {
namespace {

using nlohmann::json;

// Where the packets captured first part from the packets seen on the wire;
// empty when they are the same, in the same order.
std::string FirstDifference(const std::vector<json>& captured, const std::vector<Bytes>& wire) {
    for (std::size_t i = 0; i < std::max(captured.size(), wire.size()); ++i) {
        const std::string want = i < wire.size() ? Hex(wire[i]) : "(nothing)";
        const std::string got = i < captured.size() ? captured[i]["hex"].get<std::string>() : "(nothing)";
        if (got != want) {
            return "packet " + std::to_string(i + 1) + " of " + std::to_string(wire.size()) + " on the wire: " +
                   want + ", captured " + got;
        }
    }
    return "";
}

TEST_P(CDemo, SessionRunsToItsEndAndCDemoStopsCleanly) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    EXPECT_EQ(session.cDemoExitCode, 0) << session.cDemoStderr;
    const std::string log = tools::test::ReadFile(session.workDirectory + "/c_demo.log");
    EXPECT_EQ(log.find("XCP Server failed"), std::string::npos) << log;
    for (const json& row : session.rows) {
        EXPECT_NE(row["kind"], "TIMEOUT") << row.dump();
        EXPECT_NE(row["kind"], "OVERFLOW") << row.dump();
    }
}

TEST_P(CDemo, CaptureHoldsEveryPacketTheMasterSentAndReceivedInOrder) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    EXPECT_EQ(FirstDifference(PacketRows(session, "xcp_m2s"), session.sent), "");
    std::vector<Bytes> received;
    for (const ReceivedPacket& packet : session.received) received.push_back(packet.packet);
    EXPECT_EQ(FirstDifference(PacketRows(session, "xcp_s2m"), received), "");
    // c_demo packs several DAQ packets into one datagram (or TCP write): the
    // tap logs each packet on its own, as the master's framing split them.
    EXPECT_GT(DaqRows(session).size(), std::size_t{2} * kCounterMax);
}

TEST_P(CDemo, TapAndMonitorCountWhatPassed) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(session.tapSummary, match,
                                  std::regex(R"(master to slave (\d+) packets, \d+ bytes; slave to master (\d+) packets)")))
        << session.tapSummary;
    EXPECT_EQ(std::stoul(match[1]), session.sent.size());
    EXPECT_EQ(std::stoul(match[2]), session.received.size());
    EXPECT_NE(session.tapSummary.find("0 parse errors; 0 CTR gaps (0 missing); 0 refused by the library"),
              std::string::npos)
        << session.tapSummary;

    std::size_t odt0 = 0, odt1 = 0;
    for (const json& row : DaqRows(session)) (BytesOf(row)[0] == 0 ? odt0 : odt1)++;
    for (const auto& [pid, count] : {std::pair<int, std::size_t>{0, odt0}, {1, odt1}}) {
        const std::regex statsRow("XCP DAQ pid " + std::to_string(pid) + R"(\s+(\d+)\s)");
        ASSERT_TRUE(std::regex_search(session.monitorStderr, match, statsRow)) << session.monitorStderr;
        EXPECT_EQ(std::stoul(match[1]), count) << "pid " << pid;
    }
    EXPECT_NE(session.monitorStderr.find(" 0 overflow runs"), std::string::npos) << session.monitorStderr;
}

TEST_P(CDemo, DissectorShowsEveryRecordAsTheJsonlHasIt) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    std::vector<json> records;
    for (const json& row : session.rows) {
        if (row["kind"] != "TIMEOUT") records.push_back(row);
    }
    const auto frames = tools::test::DissectedFrames(session.pcapng, tools::test::DissectorFields(), {"-2"});
    ASSERT_EQ(frames.size(), records.size());
    tools::test::SameAsJsonl same;
    for (std::size_t i = 0; i < frames.size(); ++i) same.Expect(frames[i], records[i]);
}

INSTANTIATE_TEST_SUITE_P(OverUdpAndTcp, CDemo, ::testing::Values(Transport::Udp, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport>& param) {
                             return std::string(param.param == Transport::Udp ? "Udp" : "Tcp");
                         });

}  // namespace
}  // namespace tamsel::peers::test

// Tamsel against a real XCP slave that nobody here wrote: XCPlite's c_demo.
// Our master configures DAQ on c_demo's counters through tamsel-tap, over UDP
// and over TCP, and tamsel-monitor takes what the tap logs. Here: the session
// as a whole, the capture against what the master saw on the wire, the tools'
// counts, and the dissector's and the Python package's reading of the
// capture; c_demo's DAQ in c_demo_daq_test.cpp, its A2L in
// c_demo_a2l_test.cpp.
#include <algorithm>
#include <memory>
#include <regex>

#include "c_demo_counters.h"
#include "c_demo_fixture.h"
#include "capture_rows.h"
#include "decoder/a2l/parser.h"
#include "same_as_jsonl.h"
#include "support/jsonl_reader.h"
#include "support/test_files.h"
#include "support/tool_process.h"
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
    // The DAQ list's row of --stats: c_demo_daq_test.cpp.
    EXPECT_NE(session.monitorStderr.find(" 0 overflow runs"), std::string::npos) << session.monitorStderr;
}

// The other readers of a capture, held against the monitor's reading of the
// same pcapng: named by c_demo's A2L given to them, by the A2L the capture
// uploads when none is given, and, on the records without that upload, by
// none.
struct ReadCase {
    const char* what;
    std::string pcapng;
    std::string a2l;  // given; empty for none
    const std::vector<json>* monitorRows;
};

std::vector<ReadCase> ReadCases(const CDemoSession& session) {
    return {{"c_demo's A2L given", session.pcapng, session.a2lPath, &session.namedRows},
            {"the A2L the capture uploads", session.pcapng, "", &session.uploadedRows},
            {"no A2L", session.pcapngWithoutA2l, "", &session.unnamedRows}};
}

// The rows that are frames of a pcapng: all but TIMEOUT, which the pairing makes.
std::vector<json> RecordsOf(const std::vector<json>& rows) {
    std::vector<json> records;
    for (const json& row : rows) {
        if (row["kind"] != "TIMEOUT") records.push_back(row);
    }
    return records;
}

bool IsNoteFrame(const json& frame) { return tools::test::Value(frame, "tamsel.kind") == "NOTE"; }
bool IsNoteRow(const json& row) { return row["kind"] == "NOTE"; }

// The capture without the notes of the monitor that wrote it, which an A2L
// given to the reader replaces with notes of its own.
tools::test::DissectedCapture WithoutNoteFrames(const tools::test::DissectedCapture& capture) {
    tools::test::DissectedCapture kept;
    for (std::size_t i = 0; i < capture.frames.size() && i < capture.trees.size(); ++i) {
        if (IsNoteFrame(capture.frames[i])) continue;
        kept.frames.push_back(capture.frames[i]);
        kept.trees.push_back(capture.trees[i]);
    }
    return kept;
}

// "N: note" (N counting frames or rows, notes among them) as "record M:
// note", M counting the records alone.
template <typename Item, typename IsNote>
std::vector<std::string> ByRecord(const std::vector<std::string>& notes, const std::vector<Item>& items,
                                  IsNote isNote) {
    std::vector<std::string> byRecord;
    for (const std::string& note : notes) {
        const std::size_t colon = note.find(':');
        const std::size_t number = std::stoul(note.substr(0, colon));
        std::size_t records = 0;
        for (std::size_t i = 0; i + 1 < number && i < items.size(); ++i) records += isNote(items[i]) ? 0 : 1;
        byRecord.push_back("record " + std::to_string(records + 1) + note.substr(colon));
    }
    return byRecord;
}

TEST_P(CDemo, DissectorShowsEveryRecordAsTheMonitorReadsIt) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    for (const ReadCase& c : ReadCases(session)) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = {"-2"};
        std::shared_ptr<const tools::a2l::Model> model;
        if (!c.a2l.empty()) {
            tools::a2l::ParseResult parsed = tools::a2l::ParseA2lFile(c.a2l);
            ASSERT_TRUE(parsed.Ok()) << parsed.error->Text();
            model = std::make_shared<const tools::a2l::Model>(std::move(*parsed.model));
            options.insert(options.end(), {"-o", "tamsel_xcp.a2l:" + c.a2l});
        }
        // Each frame's kind, names, pairing, DAQ list, ODT, timestamp, fault,
        // symbol and Info column, every field of every signal in its subtree,
        // and the notes.
        const tools::test::DissectedCapture dissected = tools::test::Dissect(c.pcapng, options);
        std::vector<json> records = RecordsOf(*c.monitorRows);
        ASSERT_GT(DaqRows(records).size(), std::size_t{2} * kCounterMax);
        tools::test::SameAsJsonl same({}, model);
        if (model == nullptr) {
            // The notes of the file are the notes the monitor makes again.
            same.ExpectAll(dissected, records);
        } else {
            records.erase(std::remove_if(records.begin(), records.end(), IsNoteRow), records.end());
            same.ExpectAll(WithoutNoteFrames(dissected), records);
        }
        EXPECT_EQ(ByRecord(tools::test::DissectorNotes(dissected.frames), dissected.frames, IsNoteFrame),
                  ByRecord(tools::test::MonitorNotes(*c.monitorRows), *c.monitorRows, IsNoteRow));
    }
}

TEST_P(CDemo, PythonPackageReadsThePcapngAsTheMonitorDoes) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    for (const ReadCase& c : ReadCases(session)) {
        SCOPED_TRACE(c.what);
        const std::string output = session.workDirectory + "/python.jsonl";
        std::vector<std::string> argv = {
            "/usr/bin/env", std::string("PYTHONPATH=") + TAMSEL_PYTHON_SOURCE_DIR,
            std::string("TAMSEL_LIBRARY=") + TAMSEL_TEST_LIBRARY_PATH, "PYTHONDONTWRITEBYTECODE=1", TAMSEL_PYTHON, "-c",
            "import sys, tamsel\n"
            "given = {'a2l': sys.argv[2]} if len(sys.argv) > 2 else {}\n"
            "for record in tamsel.read(sys.argv[1], **given):\n"
            "    print(record.to_json())\n",
            c.pcapng};
        if (!c.a2l.empty()) argv.push_back(c.a2l);
        const tools::test::RunResult python = tools::test::RunTool(argv, output);
        ASSERT_EQ(python.exitCode, 0) << python.stderrText;
        const std::vector<json> read = tools::test::ParseJsonl(tools::test::ReadFile(output));
        const std::vector<json>& expected = *c.monitorRows;
        ASSERT_EQ(read.size(), expected.size());
        Disagreements disagreements;
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (read[i] != expected[i]) disagreements.Add(read[i].dump() + "\n    monitor: " + expected[i].dump());
        }
        EXPECT_TRUE(disagreements.None()) << disagreements;
        EXPECT_GT(DaqRows(read).size(), std::size_t{2} * kCounterMax);
    }
}

INSTANTIATE_TEST_SUITE_P(OverUdpAndTcp, CDemo, ::testing::Values(Transport::Udp, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport>& param) {
                             return std::string(param.param == Transport::Udp ? "Udp" : "Tcp");
                         });

}  // namespace
}  // namespace tamsel::peers::test

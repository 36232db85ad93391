// DAQ and STIM in the dissector: captures of the cases the monitor's decoder
// knows (identification fields, timestamps, byte orders, losses, notes, CCP),
// written by the monitor's own writers as pcapng and as jsonl, and again as
// XCP on UDP the way tcpdump would see it; every field the dissector shows
// equals the monitor's jsonl, in one pass and in two.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "capture_builder.h"
#include "daq/daq_script.h"
#include "output/record_writer.h"
#include "same_as_jsonl.h"
#include "support/jsonl_reader.h"
#include "support/test_files.h"
#include "support/write_records.h"
#include "tshark_lua.h"

namespace tamsel::tools {
namespace {

using namespace test::xcp;
using test::ByteList;
using test::Join;
using test::Step;
using test::TempDir;
using test::Value;
using test::Values;
using Strings = std::vector<std::string>;

const Step kOdt0 = Daq({0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01});
const Step kOdt1 = Daq({0x01, 0x08});

// One capture: what the master and slave logged, the monitor's options and
// the same as the dissector's preferences.
struct Case {
    const char* what;
    std::vector<Step> steps;
    daq::DaqSettings settings;
    Strings preferences;
};

// The relative identification fields, with ODT 1 of list 0 and list 1's STIM
// under each header, in Motorola byte order.
std::vector<Step> RelativeIds(int idField, ByteList odt1Header, ByteList stimHeader) {
    ByteList odt0 = odt1Header;
    odt0[0] = 0;
    odt0.insert(odt0.end(), {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x01, 0x02});
    ByteList odt1 = odt1Header;
    odt1.push_back(0x08);
    ByteList stim = stimHeader;
    stim.insert(stim.end(), {0x11, 0x22});
    const Order motorola{true};
    return Join({Connect(true), ProcessorInfo(0, 0, idField, true), ResolutionInfo(2, 4, 1, false, true),
                 TwoLists(motorola), {Daq(odt0), Daq(odt1), Stim(stim)}});
}

// A list of one ODT whose entries are 8 bytes (values past 2^53 and with the
// top bit set), 10 bytes (no value) and a bit; 4-byte timestamps of 1 µs.
std::vector<Step> WideValues() {
    ByteList big = {0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    big.insert(big.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x80});
    ByteList topBit = {0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x80};
    topBit.insert(topBit.end(), 10, 0xAB);
    topBit.push_back(0x7F);
    const ByteList past53 = {0x00, 0x20, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0x20, 0x00};  // cut short
    return Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(4, 3, 1), Accepted(FreeDaq()), Accepted(AllocDaq(1)),
                 Accepted(AllocOdt(0, 1)), Accepted(AllocOdtEntry(0, 0, 3)), Accepted(SetDaqPtr(0, 0, 0)),
                 Accepted(WriteDaq(0xFFFFFFF0, 8)), Accepted(WriteDaq(0x10, 10, 2)), Accepted(WriteDaq(0x20, 1, 0, 7)),
                 Accepted(SetDaqListMode(0, 0x10)), Accepted(StartStopDaqList(1, 0), {0x00}),
                 {Daq(big), Daq(topBit), Daq(past53)}});
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"configured, with every loss",
                     Join({Configured(),
                           {kOdt1, kOdt0, kOdt1, kOdt0, kOdt0, kOdt1, Daq({0x00, 0x34, 0x12, 0x78, 0x56}),
                            Daq(ByteList(13, 0x01)), Daq({0x01, 0x08, 0, 0, 0, 0, 0, 0}), Daq({0x05, 0x00}),
                            Daq({0x02, 0x34, 0x12}), Daq({0x00, 0xE8, 0x03, 1, 2, 3, 4, 5, 6}), kOdt1,
                            Daq({0x00, 0x70, 0x03, 1, 2, 3, 4, 5, 6}), kOdt1, Daq({0x00, 0xFA, 0xFF, 1, 2, 3, 4, 5, 6}),
                            kOdt1, Daq({0x00, 0x0A, 0x00, 1, 2, 3, 4, 5, 6}), Daq({0x00, 0x00, 0x00, 1}),
                            Stim({0x02, 0x34, 0x12}), Stim({0x03, 0x00})}}),
                     {}, {}});
    cases.push_back({"overload in the PID",
                     Join({Configured(1), {Daq({0x81, 0x08}), Daq({0x80, 0x34, 0x12, 1, 2, 3, 4, 5, 6}), Daq({0x85})}}),
                     {}, {}});
    cases.push_back({"overload by event", Join({Configured(2), {kOdt0, Daq({0xFD, 0x06}), Daq({0x81, 0x08})}}), {}, {}});
    cases.push_back({"relative ODT and list as a byte", RelativeIds(1, {0x01, 0x00}, {0x00, 0x01}), {}, {}});
    cases.push_back({"relative, a word", RelativeIds(2, {0x01, 0x00, 0x00}, {0x00, 0x00, 0x01}), {}, {}});
    cases.push_back({"relative, an aligned word", RelativeIds(3, {0x01, 0xAA, 0x00, 0x00}, {0x00, 0xAA, 0x00, 0x01}),
                     {}, {}});
    cases.push_back({"address granularity of a word and a DTO counter",
                     Join({Connect(false, 1), ProcessorInfo(0, 0, 0), ResolutionInfo(2, 4, 1), Accepted(AllocDaq(1)),
                           Accepted(AllocOdt(0, 1)), Accepted(AllocOdtEntry(0, 0, 1)), Accepted(SetDaqPtr(0, 0, 0)),
                           Accepted(WriteDaq(0x1000, 2)), Accepted(SetDaqListMode(0, 0x18)),
                           {Daq({0x00, 0x07, 0x10, 0x00, 0x04, 0x03, 0x02, 0x01})}}),
                     {}, {}});
    const std::vector<Step> pidOff =
        Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(0, 4, 1), Accepted(AllocDaq(2)), Accepted(AllocOdt(0, 2)),
              Accepted(AllocOdt(1, 1)), Accepted(AllocOdtEntry(0, 0, 2)), Accepted(AllocOdtEntry(0, 1, 1)),
              Accepted(AllocOdtEntry(1, 0, 1)), Accepted(SetDaqPtr(0, 0, 0)), Accepted(WriteDaq(0xA0, 1)),
              Accepted(WriteDaq(0xA1, 1)), Accepted(SetDaqPtr(0, 1, 0)), Accepted(WriteDaq(0xB0, 1)),
              Accepted(SetDaqPtr(1, 0, 0)), Accepted(WriteDaq(0xC0, 1)), Accepted(SetDaqListMode(0, 0x20)),
              Accepted(StartStopDaqList(1, 0), {0})});
    cases.push_back({"without identification field (PID_OFF)",
                     Join({pidOff, {Daq({0x05, 0x06}), Daq({0x07}), Daq({0x08, 0x09})}, Accepted(SetDaqListMode(1, 0x20)),
                           Accepted(StartStopDaqList(1, 1), {0}), {Daq({0x05, 0x06})}}),
                     {}, {}});
    const ByteList multiple = {0xC7, 2, 0xFF, 2, 0x00, 0x10, 0, 0, 0, 0, 0xFF, 1, 0x02, 0x10, 0, 0, 3, 0};
    cases.push_back({"WRITE_DAQ_MULTIPLE",
                     Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(0, 4, 1), Accepted(AllocDaq(1)),
                           Accepted(AllocOdt(0, 1)), Accepted(AllocOdtEntry(0, 0, 2)), Accepted(SetDaqPtr(0, 0, 0)),
                           Accepted(Step{kMaster, multiple}), {Daq({0x00, 0x01, 0x02, 0x03})}}),
                     {}, {}});
    cases.push_back({"8- and 10-byte entries, timestamps of 1 us", WideValues(), {}, {}});
    cases.push_back({"a fixed timestamp on a list without one",
                     Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(2, 6, 10, true), Accepted(AllocDaq(1)),
                           Accepted(AllocOdt(0, 1)), Accepted(AllocOdtEntry(0, 0, 1)), Accepted(SetDaqPtr(0, 0, 0)),
                           Accepted(WriteDaq(0x40, 1)), Accepted(StartStopDaqList(1, 0), {0}),
                           {Daq({0x00, 0x64, 0x00, 0x2A})}}),
                     {}, {}});
    const std::vector<Step> uninformed = Join({TwoLists(), {kOdt0, kOdt1, kOdt0, Stim({0x02, 0x34, 0x12})}});
    cases.push_back({"nothing said: assumed and noted", uninformed, {}, {}});
    daq::DaqSettings given;
    given.idField = daq::IdField::Absolute;
    given.timestamp = daq::TimestampSetting{2, std::uint8_t{4}};
    given.byteOrder = daq::ByteOrder::Intel;
    cases.push_back({"nothing said, settings given", uninformed, given,
                     {"-o", "tamsel_xcp.daq_id:absolute", "-o", "tamsel_xcp.daq_timestamp_size:2", "-o",
                      "tamsel_xcp.daq_timestamp_unit:10us", "-o", "tamsel_xcp.byte_order:intel"}});
    daq::DaqSettings wordMotorola;
    wordMotorola.idField = daq::IdField::RelativeWord;
    wordMotorola.byteOrder = daq::ByteOrder::Motorola;
    cases.push_back({"nothing said, a relative word and Motorola given",
                     Join({TwoLists(Order{true}),
                           {Daq({0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78, 0x01, 0x02}),
                            Daq({0x01, 0x00, 0x00, 0x08}), Stim({0x00, 0x00, 0x01, 0x11, 0x22})}}),
                     wordMotorola,
                     {"-o", "tamsel_xcp.daq_id:word", "-o", "tamsel_xcp.byte_order:motorola", "-o",
                      "tamsel_ccp.byte_order:motorola"}});
    std::vector<Step> noStartStop = Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(2, 4, 1)});
    for (const Step& step : TwoLists()) {
        if (!(step.type == kMaster && step.bytes[0] == 0xDE)) noStartStop.push_back(step);
    }
    cases.push_back({"a first PID assumed", Join({noStartStop, {Stim({0x02, 0x34, 0x12}), Stim({0x02, 0x34, 0x12})}}),
                     {}, {}});
    const std::vector<Step> oneOdt = Join({Connect(false, 0, 8), ProcessorInfo(0, 2, 0), ResolutionInfo(0, 4, 1),
                                           Accepted(AllocDaq(1)), Accepted(AllocOdt(2, 1)),
                                           Accepted(AllocOdtEntry(2, 0, 2))});
    cases.push_back({"configuration that cannot be followed",
                     Join({oneOdt, Accepted(AllocOdt(7, 2)), Accepted(AllocOdtEntry(2, 3, 1)),
                           Accepted(SetDaqPtr(2, 0, 2)), Accepted(WriteDaq(0x10, 1)), Accepted(SetDaqPtr(2, 0, 0)),
                           Accepted(WriteDaq(0x10, 4)), Accepted(WriteDaq(0x14, 4)), Accepted(WriteDaq(0x18, 1)),
                           Accepted(Step{kMaster, {0xD5, 0x00}}), {Step{kMaster, {0xDA}}, Res({0x00})},
                           ResolutionInfo(3, 4, 1), Accepted(StartStopDaqList(7, 2)), Accepted(AllocDaq(65535)),
                           {Daq({0x00, 1, 2, 3, 4, 5, 6, 7, 8})}}),
                     {}, {}});
    cases.push_back({"before any layout, refused and unanswered commands",
                     Join({{Daq({0x00, 1, 2}), Stim({0x00, 1}), Step{4, {0x00, 1, 2, 3, 4, 5, 6, 7}}}, Connect(),
                           {AllocDaq(1), Err()}, Accepted(AllocOdt(0, 1)), Accepted(AllocDaq(1)),
                           Accepted(AllocOdt(0, 1)), {Daq({0x00, 1})}, Accepted(FreeDaq()), {Daq({0x00, 1})},
                           Accepted(AllocDaq(1)), Accepted(AllocOdt(0, 1)), {AllocDaq(2), Daq({0x00, 1})}}),
                     {}, {}});
    test::ccp::Session s;
    const std::vector<Step> ccpSteps = Join(
        {s.GetDaqSize(0, 4, 0x10), s.SetDaqPtr(0, 0, 0), s.WriteDaq(4, 0x20001100), s.SetDaqPtr(0, 0, 1),
         s.WriteDaq(2, 0x20001104), s.SetDaqPtr(0, 1, 0), s.WriteDaq(1, 0x20001106, 1), s.Command(0x16, {2, 0, 0, 0, 0, 0xB0}, 0x33),
         s.StartStop(1, 0, 1),
         {Step{4, {0x10, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01, 0x00}}, Step{4, {0x11, 0x05, 0, 0, 0, 0, 0, 0}},
          Step{4, {0x10, 0x78, 0x56}}, Step{4, {0x12, 0, 0, 0, 0, 0, 0, 0}}, Step{4, {0x20, 0, 0, 0, 0, 0, 0, 0}}},
         s.StartStop(0, 0, 1), s.GetDaqSize(0, 1, 0x00), {Step{4, {0x00, 0, 0, 0, 0, 0, 0, 0}}}});
    cases.push_back({"CCP", ccpSteps, {}, {}});
    daq::DaqSettings motorola;
    motorola.byteOrder = daq::ByteOrder::Motorola;
    cases.push_back({"CCP, Motorola given", ccpSteps, motorola,
                     {"-o", "tamsel_ccp.byte_order:motorola", "-o", "tamsel_xcp.byte_order:motorola"}});
    return cases;
}

TEST(DaqInMonitorPcapng, EveryFieldAsTheMonitorsJsonl) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto records = test::Records(c.steps);
        test::WriteRecords(OutputFormat::Pcapng, records, SessionInfo{}, dir.File("daq.pcapng"), c.settings);
        test::WriteRecords(OutputFormat::Jsonl, records, SessionInfo{}, dir.File("daq.jsonl"), c.settings);
        const auto lines = test::ParseJsonl(test::ReadFile(dir.File("daq.jsonl")));
        for (const Strings& passes : {Strings{}, Strings{"-2"}}) {
            SCOPED_TRACE(passes.empty() ? "one pass" : "two passes");
            Strings options = c.preferences;
            options.insert(options.end(), passes.begin(), passes.end());
            const test::DissectedCapture capture = test::Dissect(dir.File("daq.pcapng"), options);
            test::SameAsJsonl(c.settings).ExpectAll(capture, lines);
            EXPECT_EQ(test::DissectorNotes(capture.frames), test::MonitorNotes(lines));
        }
    }
}

// The same packets as tcpdump takes them on the wire: a datagram each, from
// a master's port to the slave's 5555 and back.
const test::Endpoint kWireMaster{1, 50001};
const test::Endpoint kWireSlave{2, 5555};

void AddDatagram(test::CaptureFile& capture, const Step& step, test::Endpoint master, test::Endpoint slave,
                 std::uint16_t ctr) {
    const std::string bytes(step.bytes.begin(), step.bytes.end());
    const bool fromMaster = step.type == kMaster;
    capture.Frame(test::Udp(fromMaster ? master : slave, fromMaster ? slave : master, test::XcpOnEthernet(ctr, bytes)));
}

// The jsonl lines of the XCP records: what the wire shows.
std::vector<nlohmann::json> XcpLines(const std::vector<Step>& steps, const TempDir& dir) {
    test::WriteRecords(OutputFormat::Jsonl, test::Records(steps), SessionInfo{}, dir.File("wire.jsonl"));
    std::vector<nlohmann::json> lines;
    for (const auto& line : test::ParseJsonl(test::ReadFile(dir.File("wire.jsonl")))) {
        if (line["kind"] != "NOTE") lines.push_back(line);
    }
    return lines;
}

std::vector<Step> XcpOnly(const std::vector<Step>& steps) {
    std::vector<Step> xcp;
    for (const Step& step : steps) {
        if (step.type == kMaster || step.type == kSlave) xcp.push_back(step);
    }
    return xcp;
}

TEST(DaqOnTheWire, EveryFieldAsTheMonitorsJsonl) {
    for (const Case& c : Cases()) {
        const std::vector<Step> steps = XcpOnly(c.steps);
        if (!c.settings.AnyGiven() && !steps.empty()) {
            SCOPED_TRACE(c.what);
            TempDir dir;
            test::CaptureFile capture(test::kLinkRawIp);
            std::uint16_t ctr = 0;
            for (const Step& step : steps) AddDatagram(capture, step, kWireMaster, kWireSlave, ctr++);
            ASSERT_TRUE(capture.Save(dir.File("wire.pcapng")));
            test::SameAsJsonl().ExpectAll(test::Dissect(dir.File("wire.pcapng"), {"-2"}), XcpLines(steps, dir));
        }
    }
}

// Two masters, each with its slave, configure their own layouts in one
// capture: each conversation's packets decode by its own.
TEST(DaqOnTheWire, EachConversationFollowsItsOwnLayout) {
    const std::vector<Step> first = Join({Configured(), {kOdt0, kOdt1, Stim({0x02, 0x34, 0x12})}});
    const std::vector<Step> second = RelativeIds(2, {0x01, 0x00, 0x00}, {0x00, 0x00, 0x01});
    const test::Endpoint otherMaster{3, 50002}, otherSlave{4, 5555};
    TempDir dir;
    test::CaptureFile capture(test::kLinkRawIp);
    std::vector<int> conversation;  // of each frame
    for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size()) {
            AddDatagram(capture, first[i], kWireMaster, kWireSlave, static_cast<std::uint16_t>(i));
            conversation.push_back(0);
        }
        if (i < second.size()) {
            AddDatagram(capture, second[i], otherMaster, otherSlave, static_cast<std::uint16_t>(i));
            conversation.push_back(1);
        }
    }
    ASSERT_TRUE(capture.Save(dir.File("two.pcapng")));
    TempDir firstDir, secondDir;
    const std::vector<std::vector<nlohmann::json>> lines = {XcpLines(first, firstDir), XcpLines(second, secondDir)};
    for (const Strings& passes : {Strings{}, Strings{"-2"}}) {
        SCOPED_TRACE(passes.empty() ? "one pass" : "two passes");
        const test::DissectedCapture dissected = test::Dissect(dir.File("two.pcapng"), passes);
        ASSERT_EQ(dissected.frames.size(), conversation.size());
        test::SameAsJsonl same[2];
        std::size_t next[2] = {0, 0};
        for (std::size_t i = 0; i < conversation.size(); ++i) {
            const int c = conversation[i];
            same[c].Expect(dissected.frames[i], lines[c].at(next[c]++), &dissected.trees[i]);
        }
    }
}

// Filters by the fields: a signal by its address, its value (exact past
// 2^53), a list, a fault.
TEST(DaqFilters, SelectPacketsBySignalListAndFault) {
    TempDir dir;
    test::WriteRecords(OutputFormat::Pcapng, test::Records(WideValues()), SessionInfo{}, dir.File("wide.pcapng"));
    const auto frames = [&](const std::string& filter) {
        TempDir home;
        const test::TsharkRun run =
            test::RunTshark(home, dir.File("wide.pcapng"), {"-Y", filter, "-T", "fields", "-e", "_ws.col.Info"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return run.out;
    };
    const std::string big =
        "DAQ list 0 odt 0 t=4294967280 0xFFFFFFF0=18446744073709551615 2:0x00000010=? 0x00000020.7=1\n";
    const std::string topBit = "DAQ list 0 odt 0 t=16 0xFFFFFFF0=9223372036854775809 2:0x00000010=? 0x00000020.7=0\n";
    const std::string cut = "DAQ list 0 odt 0 t=32 0xFFFFFFF0=9007199254740993 2:0x00000010=? 0x00000020.7=?  "
                            "[shorter than its ODT (13 of 24 bytes)]\n";
    EXPECT_EQ(frames("tamsel_xcp.signal.value == 18446744073709551615"), big);
    EXPECT_EQ(frames("tamsel_xcp.signal.value == 9223372036854775809"), topBit);
    EXPECT_EQ(frames("tamsel_xcp.signal.value == 9007199254740993"), cut);
    EXPECT_EQ(frames("tamsel_xcp.signal.value > 9007199254740992"), big + topBit + cut);
    EXPECT_EQ(frames("tamsel_xcp.signal == \"0x00000020.7\" && tamsel_xcp.signal.value == 1"), big);
    EXPECT_EQ(frames("tamsel_xcp.daq_list == 0 && tamsel_xcp.daq_time_s > 4000"), big);
    EXPECT_EQ(frames("tamsel_xcp.daq_fault contains \"shorter\""), cut);
    EXPECT_EQ(frames("tamsel_xcp.expert.daq_fault"), cut);
}

}  // namespace
}  // namespace tamsel::tools

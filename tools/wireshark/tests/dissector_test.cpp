// The Wireshark dissector under tshark: the monitor's pcapng, made here from
// records by the monitor's own writer, and hand-made captures of XCP on UDP
// and TCP, CAN and awkward bytes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "output/record_writer.h"
#include "same_as_jsonl.h"
#include "support/jsonl_reader.h"
#include "support/test_files.h"
#include "support/write_records.h"
#include "tshark_lua.h"

namespace tamsel::tools {
namespace {

using test::CaptureFile;
using test::Endpoint;
using test::TempDir;
using test::Value;
using test::Values;

using Bytes = std::vector<std::uint8_t>;

CapturedRecord Record(std::uint8_t type, Bytes bytes) {
    CapturedRecord record;
    record.type = type;
    record.length = static_cast<std::uint16_t>(bytes.size());
    record.bytes = std::move(bytes);
    return record;
}

CapturedRecord Comment(const std::string& text, bool terminated = true) {
    Bytes bytes(text.begin(), text.end());
    if (terminated) bytes.push_back(0);
    return Record(2, bytes);
}

CapturedRecord Marker() {
    CapturedRecord marker;
    marker.overflowMarker = true;
    return marker;
}

// Writes the records with one of the monitor's writers, numbered and a
// millisecond apart, as the monitor would have taken them.
void Write(OutputFormat format, std::vector<CapturedRecord> records, const SessionInfo& session,
           const std::string& path) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].sequence = i + 1;
        records[i].timestamp = static_cast<std::uint32_t>(i);
    }
    test::WriteRecords(format, records, session, path);
}

// Every code of every table, in each place where it can stand, with answers
// that pair and answers that do not, and the records that are not quite right.
std::vector<CapturedRecord> EveryCodeAndOddities() {
    std::vector<CapturedRecord> r;
    r.push_back(Record(0, {0xFF, 0x00}));  // RES before any command
    r.push_back(Record(0, {0xFE, 0x25}));  // ERR before any command
    r.push_back(Record(4, {0xFF, 0x00, 0xEE, 0, 0, 0, 0, 0}));  // CRM, no command with its counter
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        r.push_back(Record(1, {c, 0x01, 0x02}));  // STIM or CMD
        r.push_back(Record(0, {0xFF, 0x00}));
        r.push_back(Record(1, {0xC0, c}));
        r.push_back(Record(0, {0xFF, c}));
        r.push_back(Record(1, {0xF2, c, 0x00}));
        r.push_back(Record(0, {0xFE, c}));
        r.push_back(Record(0, {0xFD, c, 0x00}));
        r.push_back(Record(0, {0xFC, c, 'h', 'i', 0}));
        r.push_back(Record(0, {c, 0xAA}));  // DAQ, or RES/ERR/EV/SERV
        r.push_back(Record(3, {c, c, 0, 0, 0, 0, 0, 0}));
        r.push_back(Record(4, {0xFF, c, c, 0, 0, 0, 0, 0}));
        r.push_back(Record(4, {c, 0x11, 0, 0, 0, 0, 0, 0}));  // DAQ, EV or CRM
    }
    r.push_back(Record(1, {0xC0}));
    r.push_back(Record(0, {0xFF}));  // answered, so that the errors below answer the next
    r.push_back(Record(1, {0xF2}));
    for (std::uint8_t pid : {0xFE, 0xFD, 0xFC}) r.push_back(Record(0, {pid}));  // without their code
    r.push_back(Record(0, {0xFC, 0x01, 't', '\t', '"', '\\', 0xC2, 0x85, 0xE9, ' ', 0xE2, 0x82, 0}));
    r.push_back(Record(0, {0xFC, 0x01, 'n', 'o', ' ', 'z', 'e', 'r', 'o'}));
    r.push_back(Record(3, {0x01}));              // CCP command without its counter
    r.push_back(Record(4, {0xFF, 0x00}));        // CRM without its counter
    r.push_back(Record(4, {0xFE}));              // CCP event without its code
    r.push_back(Record(4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));  // CAN FD
    r.push_back(Record(3, {}));                  // empty CAN frame
    r.push_back(Record(1, {}));                  // LEN 0
    for (const std::string& text : {"plain", "say \"hi\", C:\\cal\\", "tab\tnew\nline", "", "bell\x07 esc\x1b[1m",
                                    "caf\xE9 \xFF\xFE", "\xC2\x85 C1, \xE2\x82\xAC euro"}) {
        r.push_back(Comment(text));
    }
    r.push_back(Comment("no zero at the end", false));
    r.push_back(Comment("", false));
    r.push_back(Record(9, {0xAA, 0xBB}));
    r.push_back(Record(255, {}));
    r.push_back(Marker());
    r.push_back(Record(0, {0xFF, 0x00}));  // answers the last command, long ago
    return r;
}

TEST(MonitorPcapng, EveryRecordDecodesAsTheMonitorDecodesIt) {
    TempDir dir;
    SessionInfo session;
    session.switchOnUnixMs = 1700000000000;
    const auto records = EveryCodeAndOddities();
    Write(OutputFormat::Pcapng, records, session, dir.File("all.pcapng"));
    Write(OutputFormat::Jsonl, records, session, dir.File("all.jsonl"));
    const auto lines = test::ParseJsonl(test::ReadFile(dir.File("all.jsonl")));
    const auto notes = std::count_if(lines.begin(), lines.end(), [](const nlohmann::json& l) { return l["kind"] == "NOTE"; });
    ASSERT_EQ(lines.size() - static_cast<std::size_t>(notes), records.size());

    // Once in a single pass as tshark reads by default, once in two passes,
    // where every frame is dissected again after all have been seen.
    for (const std::vector<std::string>& passes : {std::vector<std::string>{}, std::vector<std::string>{"-2"}}) {
        SCOPED_TRACE(passes.empty() ? "one pass" : "two passes");
        const auto frames = test::DissectedFrames(dir.File("all.pcapng"), test::DissectorFields(), passes);
        ASSERT_EQ(frames.size(), lines.size());
        test::SameAsJsonl same;
        for (std::size_t i = 0; i < frames.size(); ++i) same.Expect(frames[i], lines[i]);
    }
}

// The frames of a capture whose kind is the given one, by number.
std::vector<std::string> FramesWith(const std::vector<nlohmann::json>& frames, const std::string& field,
                                    const std::string& value) {
    std::vector<std::string> numbers;
    for (const auto& frame : frames) {
        const auto values = Values(frame, field);
        if (std::find(values.begin(), values.end(), value) != values.end()) {
            numbers.push_back(Value(frame, "frame.number"));
        }
    }
    return numbers;
}

TEST(MonitorPcapng, ExpertInfoForErrorsOverflowsAndMalformedRecords) {
    TempDir dir;
    const std::vector<CapturedRecord> records = {
        Record(1, {0xF0, 0x02, 0x12, 0x34}),  // 1 CMD DOWNLOAD
        Record(0, {0xFE, 0x25}),              // 2 ERR ERR_ACCESS_LOCKED (DOWNLOAD)
        Marker(),                             // 3
        Comment("cut", false),                // 4
        Record(3, {}),                        // 5 empty CAN frame
        Record(4, {0xFF, 0x00, 0x01}),        // 6 CCP message of 3 bytes
        Record(0, {0xFE}),                    // 7 ERR without its code
        Record(1, {}),                        // 8 LEN 0
        Record(0, {0xFF, 0x00}),              // 9 RES: nothing to report
        Comment("fine"),                      // 10
    };
    Write(OutputFormat::Pcapng, records, SessionInfo{}, dir.File("x.pcapng"));
    const auto frames = test::DissectedFrames(
        dir.File("x.pcapng"), {"frame.number", "frame.comment", "_ws.expert.message", "_ws.col.Info",
                               "tamsel_xcp.expert.error_response", "tamsel.expert.overflow",
                               "tamsel_xcp.expert.malformed", "tamsel_ccp.expert.malformed", "tamsel.expert.malformed"});
    ASSERT_EQ(frames.size(), records.size());
    // The dissector's messages; Wireshark adds one of its own for a packet comment.
    const auto messages = [&](std::size_t frame) {
        std::string joined;
        for (const std::string& m : Values(frames[frame - 1], "_ws.expert.message")) {
            if (m != Value(frames[frame - 1], "frame.comment")) joined += m + "|";
        }
        return joined;
    };
    EXPECT_EQ(FramesWith(frames, "_ws.expert.message", "ERR ERR_ACCESS_LOCKED (DOWNLOAD)"),
              std::vector<std::string>{"2"});
    EXPECT_NE(messages(3).find("Records lost from here on"), std::string::npos) << messages(3);
    EXPECT_NE(messages(4).find("without its terminating zero"), std::string::npos) << messages(4);
    EXPECT_NE(messages(5).find("0 bytes: a CCP message is one CAN frame of 8"), std::string::npos) << messages(5);
    EXPECT_NE(messages(6).find("3 bytes: a CCP message"), std::string::npos) << messages(6);
    EXPECT_NE(messages(7).find("ERR without its code byte"), std::string::npos) << messages(7);
    EXPECT_NE(messages(8).find("LEN 0"), std::string::npos) << messages(8);
    EXPECT_EQ(messages(9), "");
    EXPECT_EQ(messages(10), "");
    // Each under its own filterable name.
    EXPECT_EQ(FramesWith(frames, "tamsel.expert.overflow", "1"), std::vector<std::string>{"3"});
    EXPECT_EQ(FramesWith(frames, "tamsel_xcp.expert.error_response", "1"), (std::vector<std::string>{"2", "7"}));
    EXPECT_TRUE(frames[3].contains("tamsel.expert.malformed"));
    EXPECT_TRUE(frames[4].contains("tamsel_ccp.expert.malformed"));
    EXPECT_TRUE(frames[7].contains("tamsel_xcp.expert.malformed"));
    EXPECT_EQ(Value(frames[4], "_ws.col.Info"), "EMPTY");
}

TEST(MonitorPcapng, CcpIdentifiersFromThePreferences) {
    TempDir dir;
    SessionInfo session;
    session.ccpMasterId = 0x600;
    session.ccpSlaveId = 0x18FF0001;  // extended
    Write(OutputFormat::Pcapng,
          {Record(3, {0x01, 0x05, 0, 0, 0, 0, 0, 0}), Record(4, {0xFF, 0x00, 0x05, 0, 0, 0, 0, 0})}, session,
          dir.File("ids.pcapng"));
    const std::vector<std::string> fields = {"tamsel_ccp.kind", "tamsel_ccp.answers", "can.id"};
    const auto byDefault = test::DissectedFrames(dir.File("ids.pcapng"), fields);
    ASSERT_EQ(byDefault.size(), 2u);
    EXPECT_FALSE(byDefault[0].contains("tamsel_ccp.kind")) << byDefault[0].dump();
    EXPECT_FALSE(byDefault[1].contains("tamsel_ccp.kind")) << byDefault[1].dump();
    const auto set = test::DissectedFrames(dir.File("ids.pcapng"), fields,
                                           {"-o", "tamsel_ccp.master_id:0x600", "-o", "tamsel_ccp.slave_id:419364865"});
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(Value(set[0], "tamsel_ccp.kind"), "CMD");
    EXPECT_EQ(Value(set[1], "tamsel_ccp.kind"), "CRM");
    EXPECT_EQ(Value(set[1], "tamsel_ccp.answers"), "CONNECT");
}

// Hand-made XCP on Ethernet ------------------------------------------------------

const Endpoint kMaster{1, 50001};
const Endpoint kSlave{2, 5555};

std::string Hex(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

const std::vector<std::string> kXcpFields = {"frame.number", "tamsel_xcp.len", "tamsel_xcp.ctr", "tamsel_xcp.kind",
                                             "tamsel_xcp.name", "tamsel_xcp.answers", "tamsel_xcp.pid",
                                             "tamsel_xcp.command_in", "tamsel_xcp.answer_in", "_ws.col.Info",
                                             "_ws.expert.message", "tamsel_xcp.expert.malformed"};

using Strings = std::vector<std::string>;

TEST(HandMadeXcp, SeveralPacketsInOneUdpDatagram) {
    TempDir dir;
    CaptureFile capture(test::kLinkRawIp);
    capture.Frame(test::Udp(kMaster, kSlave, test::XcpOnEthernet(0, Hex({0xFF, 0x00}))));
    capture.Frame(test::Udp(kSlave, kMaster,
                            test::XcpOnEthernet(0, Hex({0xFF, 0x15, 0xC0, 0x08, 0x08, 0x00, 0x01, 0x01})) +
                                test::XcpOnEthernet(1, Hex({0xFD, 0x08})) +
                                test::XcpOnEthernet(2, Hex({0x03, 0x11, 0x22}))));
    capture.Frame(test::Udp(kMaster, kSlave,
                            test::XcpOnEthernet(1, Hex({0xF8, 0x00, 0x01})) + test::XcpOnEthernet(2, Hex({0x01, 0x07}))));
    capture.Frame(test::Udp(kSlave, kMaster, test::XcpOnEthernet(3, Hex({0xFF, 0x04, 0x3C, 0x91, 0x07, 0xE2}))));
    capture.Frame(test::Udp(kSlave, kMaster, test::XcpOnEthernet(4, Hex({0xFF}))));  // GET_SEED answered again
    ASSERT_TRUE(capture.Save(dir.File("udp.pcapng")));

    for (const Strings& passes : {Strings{}, Strings{"-2"}}) {
        const auto frames = test::DissectedFrames(dir.File("udp.pcapng"), kXcpFields, passes);
        ASSERT_EQ(frames.size(), 5u);
        EXPECT_EQ(Values(frames[1], "tamsel_xcp.kind"), (Strings{"RES", "EV", "DAQ"}));
        EXPECT_EQ(Values(frames[1], "tamsel_xcp.ctr"), (Strings{"0", "1", "2"}));
        EXPECT_EQ(Values(frames[1], "tamsel_xcp.len"), (Strings{"8", "2", "3"}));
        EXPECT_EQ(Values(frames[1], "tamsel_xcp.answers"), Strings{"CONNECT"});
        EXPECT_EQ(Values(frames[1], "tamsel_xcp.command_in"), Strings{"1"});
        EXPECT_EQ(Values(frames[1], "tamsel_xcp.pid"), Strings{"3"});
        EXPECT_EQ(Value(frames[1], "_ws.col.Info"), "RES CONNECT, EV EV_TIME_SYNC, DAQ pid=3");
        EXPECT_EQ(Values(frames[2], "tamsel_xcp.kind"), (Strings{"CMD", "STIM"}));
        EXPECT_EQ(Value(frames[2], "_ws.col.Info"), "CMD GET_SEED, STIM pid=1");
        EXPECT_EQ(Value(frames[3], "tamsel_xcp.answers"), "GET_SEED");
        EXPECT_EQ(Value(frames[3], "tamsel_xcp.command_in"), "3");
        EXPECT_EQ(Value(frames[4], "tamsel_xcp.answers"), "GET_SEED");
        EXPECT_EQ(Value(frames[4], "tamsel_xcp.command_in"), "3");
        for (const auto& frame : frames) EXPECT_FALSE(frame.contains("_ws.expert.message")) << frame.dump();
    }
    // The link back from a command to its (first) answer needs the answer seen first.
    const auto twoPasses = test::DissectedFrames(dir.File("udp.pcapng"), kXcpFields, {"-2"});
    EXPECT_EQ(Value(twoPasses[0], "tamsel_xcp.answer_in"), "2");
    EXPECT_EQ(Value(twoPasses[2], "tamsel_xcp.answer_in"), "4");
}

TEST(HandMadeXcp, TcpStreamSplitAnywhere) {
    TempDir dir;
    const std::string commands = test::XcpOnEthernet(0, Hex({0xFF, 0x00})) +
                                 test::XcpOnEthernet(1, Hex({0xFD})) +
                                 test::XcpOnEthernet(2, Hex({0xF0, 0x04, 0x01, 0x02, 0x03, 0x04}));
    const std::string answers = test::XcpOnEthernet(0, Hex({0xFF, 0x15, 0xC0, 0x08, 0x08, 0x00, 0x01, 0x01})) +
                                test::XcpOnEthernet(1, Hex({0xFF, 0x00, 0x00, 0x00, 0x00, 0x00})) +
                                test::XcpOnEthernet(2, Hex({0xFE, 0x25}));
    CaptureFile capture(test::kLinkRawIp);
    std::uint32_t masterSeq = 1000, slaveSeq = 5000;
    capture.Frame(test::Tcp(kMaster, kSlave, masterSeq++, 0, "", 0x02));           // SYN
    capture.Frame(test::Tcp(kSlave, kMaster, slaveSeq++, masterSeq, "", 0x12));   // SYN ACK
    capture.Frame(test::Tcp(kMaster, kSlave, masterSeq, slaveSeq, "", 0x10));      // ACK
    // Commands: the first packet and half a header; the rest of the second and
    // part of the third; the end of the third. Answers: all three at once.
    const std::size_t cuts[] = {0, 8, 17, commands.size()};
    for (std::size_t i = 0; i + 1 < 4; ++i) {
        const std::string part = commands.substr(cuts[i], cuts[i + 1] - cuts[i]);
        capture.Frame(test::Tcp(kMaster, kSlave, masterSeq, slaveSeq, part));
        masterSeq += static_cast<std::uint32_t>(part.size());
    }
    capture.Frame(test::Tcp(kSlave, kMaster, slaveSeq, masterSeq, answers));
    ASSERT_TRUE(capture.Save(dir.File("tcp.pcapng")));

    const auto frames = test::DissectedFrames(dir.File("tcp.pcapng"), kXcpFields);
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(Values(frames[3], "tamsel_xcp.name"), Strings{"CONNECT"});
    EXPECT_EQ(Values(frames[4], "tamsel_xcp.name"), Strings{"GET_STATUS"});
    EXPECT_EQ(Values(frames[4], "tamsel_xcp.len"), Strings{"1"});
    EXPECT_EQ(Values(frames[5], "tamsel_xcp.name"), Strings{"DOWNLOAD"});
    EXPECT_EQ(Values(frames[5], "tamsel_xcp.len"), Strings{"6"});
    EXPECT_EQ(Values(frames[6], "tamsel_xcp.kind"), (Strings{"RES", "RES", "ERR"}));
    // Each answer pairs with the last command sent before it: DOWNLOAD.
    EXPECT_EQ(Values(frames[6], "tamsel_xcp.answers"), (Strings{"DOWNLOAD", "DOWNLOAD", "DOWNLOAD"}));
    EXPECT_EQ(Value(frames[6], "_ws.col.Info"), "RES DOWNLOAD, RES DOWNLOAD, ERR ERR_ACCESS_LOCKED (DOWNLOAD)");
    EXPECT_EQ(Value(frames[3], "_ws.col.Info"), "CMD CONNECT");
    for (const auto& frame : frames) EXPECT_FALSE(frame.contains("tamsel_xcp.expert.malformed")) << frame.dump();
}

TEST(HandMadeXcp, MalformedLengthsAreReportedAndTheRestDecodes) {
    TempDir dir;
    CaptureFile capture(test::kLinkRawIp);
    capture.Frame(test::Udp(kMaster, kSlave, test::XcpOnEthernet(0, Hex({0xFF, 0x00}), 10)));  // LEN past the end
    capture.Frame(test::Udp(kMaster, kSlave, test::XcpOnEthernet(1, Hex({0xFD})) + Hex({0x02, 0x00})));  // stray tail
    capture.Frame(test::Udp(kMaster, kSlave, test::XcpOnEthernet(2, "")));  // LEN 0
    capture.Frame(test::Udp(kMaster, kSlave, Hex({0x01})));                 // no header at all
    capture.Frame(test::Udp(kSlave, kMaster, test::XcpOnEthernet(0, Hex({0xFE, 0x99}))));  // unknown code
    capture.Frame(test::Udp(kMaster, kSlave, test::XcpOnEthernet(3, Hex({0xC3}))));        // unknown command
    // Cut short by the capture, not malformed: the first packet in part, the
    // second not at all.
    const std::string whole = test::Udp(
        kSlave, kMaster, test::XcpOnEthernet(1, std::string(1, '\x07') + std::string(19, 'x')) +
                             test::XcpOnEthernet(2, Hex({0x08, 0, 0, 0})));
    capture.Frame(whole.substr(0, 20 + 8 + 4 + 6), whole.size());
    ASSERT_TRUE(capture.Save(dir.File("bad.pcapng")));

    const auto frames = test::DissectedFrames(dir.File("bad.pcapng"), kXcpFields);
    ASSERT_EQ(frames.size(), 7u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(frames[i].contains("tamsel_xcp.expert.malformed")) << frames[i].dump();
    }
    EXPECT_EQ(Value(frames[0], "_ws.expert.message"),
              "LEN 10 runs past the end of the datagram: 2 bytes follow the header");
    EXPECT_EQ(Value(frames[0], "tamsel_xcp.name"), "CONNECT");
    EXPECT_EQ(Value(frames[1], "tamsel_xcp.name"), "GET_STATUS");
    EXPECT_EQ(Value(frames[1], "_ws.expert.message"), "2 bytes left over, fewer than an XCP-on-Ethernet header");
    EXPECT_EQ(Value(frames[2], "tamsel_xcp.kind"), "EMPTY");
    EXPECT_EQ(Value(frames[3], "_ws.expert.message"), "1 bytes left over, fewer than an XCP-on-Ethernet header");
    EXPECT_EQ(Value(frames[4], "_ws.col.Info"), "ERR 0x99 (unknown) (GET_STATUS)");
    EXPECT_EQ(Value(frames[4], "tamsel_xcp.name"), "0x99");
    EXPECT_EQ(Value(frames[5], "_ws.col.Info"), "CMD 0xC3 (unknown)");
    EXPECT_EQ(Value(frames[6], "_ws.col.Info"), "DAQ pid=7, [rest not captured]");
    EXPECT_EQ(Value(frames[6], "tamsel_xcp.len"), "20");
    EXPECT_FALSE(frames[6].contains("tamsel_xcp.expert.malformed")) << frames[6].dump();
}

TEST(HandMadeXcp, DirectionFromTheSlavesPortAndAddress) {
    TempDir dir;
    // Both ends on one port, as some setups (and older monitor files) have it:
    // only the slave's address tells the directions apart.
    CaptureFile samePort(test::kLinkRawIp);
    samePort.Frame(test::Udp({1, 5555}, {2, 5555}, test::XcpOnEthernet(0, Hex({0xFF, 0x00}))));
    samePort.Frame(test::Udp({2, 5555}, {1, 5555}, test::XcpOnEthernet(0, Hex({0xFF, 0x00}))));
    ASSERT_TRUE(samePort.Save(dir.File("same.pcapng")));
    const auto unknown = test::DissectedFrames(dir.File("same.pcapng"), kXcpFields);
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_FALSE(unknown[0].contains("tamsel_xcp.kind"));
    EXPECT_EQ(Value(unknown[0], "_ws.col.Info"), "XCP (direction unknown)");
    const auto known = test::DissectedFrames(dir.File("same.pcapng"), kXcpFields,
                                             {"-o", "tamsel_xcp.slave_address:192.0.2.2"});
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(Value(known[0], "_ws.col.Info"), "CMD CONNECT");
    EXPECT_EQ(Value(known[1], "_ws.col.Info"), "RES CONNECT");
    // An address that does not match: no guess.
    const auto other = test::DissectedFrames(dir.File("same.pcapng"), kXcpFields,
                                             {"-o", "tamsel_xcp.slave_address:192.0.2.9"});
    EXPECT_EQ(Value(other.at(0), "_ws.col.Info"), "XCP (direction unknown)");

    CaptureFile otherPort(test::kLinkRawIp);
    otherPort.Frame(test::Udp({1, 40000}, {2, 6000}, test::XcpOnEthernet(0, Hex({0xFF, 0x00}))));
    otherPort.Frame(test::Udp({2, 6000}, {1, 40000}, test::XcpOnEthernet(0, Hex({0xFF, 0x00}))));
    ASSERT_TRUE(otherPort.Save(dir.File("port.pcapng")));
    const auto byDefault = test::DissectedFrames(dir.File("port.pcapng"), kXcpFields);
    EXPECT_FALSE(byDefault.at(0).contains("tamsel_xcp.kind"));
    const auto moved = test::DissectedFrames(dir.File("port.pcapng"), kXcpFields, {"-o", "tamsel_xcp.port:6000"});
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(Value(moved[0], "_ws.col.Info"), "CMD CONNECT");
    EXPECT_EQ(Value(moved[1], "_ws.col.Info"), "RES CONNECT");
}

// Where docs/wireshark.md tells a user to put the dissector, Wireshark finds it.
TEST(Plugin, LoadsFromTheUsersPluginDirectory) {
    TempDir dir, home;
    const std::string plugins = home.File(".local/lib/wireshark/plugins");
    std::filesystem::create_directories(plugins);
    std::filesystem::copy_file(TAMSEL_WIRESHARK_PLUGIN, plugins + "/tamsel.lua");
    Write(OutputFormat::Pcapng, {Record(1, {0xFF, 0x00})}, SessionInfo{}, dir.File("one.pcapng"));
    const test::TsharkRun run =
        test::RunTshark(home, dir.File("one.pcapng"), {"-T", "fields", "-e", "tamsel_xcp.name"}, false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "CONNECT\n");
}

}  // namespace
}  // namespace tamsel::tools

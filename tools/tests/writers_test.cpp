// The output formats, fed with records made here: what each format must keep
// exactly, whatever the comments hold.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "output/record_writer.h"
#include "support/csv_reader.h"
#include "support/test_files.h"
#include "support/tshark_reader.h"
#include "support/write_records.h"

namespace tamsel::tools {
namespace {

using test::BytesOfHex;
using test::HexOf;
using test::ReadFile;
using test::TempDir;
using test::WriteRecords;

CapturedRecord Record(std::uint64_t seq, std::uint32_t ms, std::uint8_t type, std::vector<std::uint8_t> bytes) {
    CapturedRecord record;
    record.sequence = seq;
    record.timestamp = ms;
    record.type = type;
    record.length = static_cast<std::uint16_t>(bytes.size());
    record.bytes = std::move(bytes);
    return record;
}

CapturedRecord CommentRecord(std::uint64_t seq, std::uint32_t ms, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return Record(seq, ms, 2, bytes);
}

CapturedRecord Marker(std::uint64_t seq, std::uint32_t ms) {
    CapturedRecord marker;
    marker.overflowMarker = true;
    marker.sequence = seq;
    marker.timestamp = ms;
    return marker;
}

const std::vector<std::string> kAwkwardComments = {
    "plain",
    "say \"hello\"",
    "C:\\ecu\\cal\\",
    "a,b,,c",
    "col1\tcol2\t",
    "line1\nline2\r\nline3",
    "\"",
    ",",
    "",
    "bell\x07 esc\x1b[31m",
};

TEST(JsonlWriter, CommentsComeOutExactly) {
    TempDir dir;
    std::vector<CapturedRecord> records;
    for (std::size_t i = 0; i < kAwkwardComments.size(); ++i) {
        records.push_back(CommentRecord(i + 1, static_cast<std::uint32_t>(10 * i), kAwkwardComments[i]));
    }
    std::istringstream lines(WriteRecords(OutputFormat::Jsonl, records, SessionInfo{}, dir.File("out.jsonl")));
    std::string line;
    std::size_t i = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(i, kAwkwardComments.size());
        const nlohmann::json object = nlohmann::json::parse(line);
        EXPECT_EQ(object["text"], kAwkwardComments[i]);
        EXPECT_EQ(object["kind"], "COMMENT");
        EXPECT_EQ(object["source"], "comment");
        EXPECT_EQ(object["seq"], i + 1);
        EXPECT_EQ(object["time_ms"], 10 * i);
        EXPECT_EQ(object["hex"], HexOf(kAwkwardComments[i] + std::string(1, '\0')));
        ++i;
    }
    EXPECT_EQ(i, kAwkwardComments.size());
}

TEST(JsonlWriter, InvalidUtf8StaysValidJsonAndExactInHex) {
    TempDir dir;
    const std::string bytes = "caf\xE9 \xFF\xFE end";
    const std::string out = WriteRecords(OutputFormat::Jsonl, {CommentRecord(1, 0, bytes)}, SessionInfo{},
                                     dir.File("out.jsonl"));
    const nlohmann::json object = nlohmann::json::parse(out);
    EXPECT_EQ(object["text"], "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(BytesOfHex(object["hex"]), bytes + std::string(1, '\0'));
}

TEST(JsonlWriter, EveryFieldOfADecodedRecordAndAMarker) {
    TempDir dir;
    SessionInfo session;
    session.clock = Clock::RawTick;
    std::istringstream lines(WriteRecords(
        OutputFormat::Jsonl,
        {Record(1, 4000000000u, 3, {0x01, 0x07, 0, 0, 0, 0, 0, 0}),
         Record(2, 4000000001u, 4, {0xFF, 0x35, 0x07, 0, 0, 0, 0, 0}), Marker(3, 4000000002u)},
        session, dir.File("out.jsonl")));
    std::string line;
    std::getline(lines, line);
    const nlohmann::json command = nlohmann::json::parse(line);
    std::getline(lines, line);
    const nlohmann::json crm = nlohmann::json::parse(line);
    std::getline(lines, line);
    const nlohmann::json marker = nlohmann::json::parse(line);

    EXPECT_EQ(command["clock"], "raw_tick");
    EXPECT_EQ(command["time_ms"], 4000000000u);
    EXPECT_EQ(command["name"], "CONNECT");
    EXPECT_EQ(command["counter"], 7);
    EXPECT_TRUE(command["answers"].is_null());
    EXPECT_EQ(crm["kind"], "CRM");
    EXPECT_EQ(crm["name"], "access locked");
    EXPECT_EQ(crm["answers"], "CONNECT");
    EXPECT_EQ(crm["code"], 0x35);
    EXPECT_EQ(crm["hex"], "ff35070000000000");
    EXPECT_EQ(crm["length"], 8);
    EXPECT_EQ(crm["source"], "ccp_s2m");
    EXPECT_EQ(marker["kind"], "OVERFLOW");
    EXPECT_EQ(marker["time_ms"], 4000000002u);
    EXPECT_TRUE(marker["type"].is_null());
    // The same field names, in the same order, on every line.
    std::vector<std::string> names, markerNames;
    for (const auto& [name, value] : command.items()) names.push_back(name);
    for (const auto& [name, value] : marker.items()) markerNames.push_back(name);
    EXPECT_EQ(names, markerNames);
}

TEST(CsvWriter, CommentsComeOutExactly) {
    TempDir dir;
    std::vector<CapturedRecord> records;
    for (std::size_t i = 0; i < kAwkwardComments.size(); ++i) {
        records.push_back(CommentRecord(i + 1, 0, kAwkwardComments[i]));
    }
    records.push_back(Marker(kAwkwardComments.size() + 1, 77));
    const auto rows = test::ReadCsv(WriteRecords(OutputFormat::Csv, records, SessionInfo{}, dir.File("out.csv")));
    ASSERT_EQ(rows.size(), kAwkwardComments.size() + 2);
    const std::vector<std::string> header = {"seq",  "time_ms", "clock",   "type", "source", "kind",
                                             "name", "answers", "latency_ms", "pid", "counter", "code",
                                             "text", "length",  "stored",  "hex",     "daq_list", "odt",
                                             "daq_timestamp", "daq_time_s", "signals", "daq_fault", "symbol"};
    EXPECT_EQ(rows[0], header);
    for (std::size_t i = 0; i < kAwkwardComments.size(); ++i) {
        ASSERT_EQ(rows[i + 1].size(), header.size()) << "row " << i + 1;
        EXPECT_EQ(rows[i + 1][12], kAwkwardComments[i]);
        EXPECT_EQ(rows[i + 1][15], HexOf(kAwkwardComments[i] + std::string(1, '\0')));
    }
    const std::vector<std::string> marker = {std::to_string(kAwkwardComments.size() + 1), "77", "switch_on", "", "", "OVERFLOW", "", "", "", "", "", "", "", "0", "0", "",
                                              "", "", "", "", "", "", ""};
    EXPECT_EQ(rows.back(), marker);
}

TEST(TextWriter, OverflowLineStandsOutAndColourOnlyWhenAsked) {
    TempDir dir;
    std::vector<CapturedRecord> records = {Record(1, 1500, 1, {0xFF, 0x00}), Marker(2, 2345)};
    const std::string plain = WriteRecords(OutputFormat::Text, records, SessionInfo{}, dir.File("plain.txt"));
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    EXPECT_NE(plain.find("     1.500  XCP M->S  CMD CONNECT"), std::string::npos) << plain;
    EXPECT_NE(plain.find("OVERFLOW: records lost from 2.345 s on"), std::string::npos) << plain;

    SessionInfo coloured;
    coloured.colour = true;
    const std::string colour = WriteRecords(OutputFormat::Text, records, coloured, dir.File("colour.txt"));
    EXPECT_NE(colour.find("\x1b[1;97;41m"), std::string::npos);
}

TEST(TextWriter, LongPayloadsShortenedUnlessFull) {
    TempDir dir;
    std::vector<std::uint8_t> bytes(40, 0xAB);
    bytes[0] = 0x07;
    const CapturedRecord daq = Record(1, 0, 0, bytes);
    const std::string shortened = WriteRecords(OutputFormat::Text, {daq}, SessionInfo{}, dir.File("a.txt"));
    EXPECT_NE(shortened.find("07 AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB ... (+24 bytes)\n"), std::string::npos)
        << shortened;
    SessionInfo full;
    full.fullPayload = true;
    const std::string all = WriteRecords(OutputFormat::Text, {daq}, full, dir.File("b.txt"));
    EXPECT_EQ(all.find("..."), std::string::npos);
    std::string allHex = "07";
    for (int i = 0; i < 39; ++i) allHex += " AB";
    EXPECT_NE(all.find("  " + allHex + "\n"), std::string::npos) << all;
}

TEST(TextWriter, RecordsFromBeforeTheSwitchOnShowNegativeTimes) {
    TempDir dir;
    const std::string out = WriteRecords(OutputFormat::Text, {CommentRecord(1, 0xFFFFFFECu, "left over")},
                                     SessionInfo{}, dir.File("t.txt"));
    EXPECT_EQ(out, "    -0.020  comment   left over\n");
}

TEST(TextWriter, RawTicksAreAnnounced) {
    TempDir dir;
    SessionInfo session;
    session.clock = Clock::RawTick;
    const std::string out = WriteRecords(OutputFormat::Text, {CommentRecord(1, 3000000000u, "x")}, session, dir.File("t.txt"));
    EXPECT_EQ(out.rfind("# times are raw ticks", 0), 0u) << out;
    EXPECT_NE(out.find("3000000.000  comment   x"), std::string::npos) << out;
}

TEST(PcapngWriter, TsharkReadsEveryRecordInOrder) {
    if (!test::TsharkAvailable()) GTEST_FAIL() << "tshark is not installed (the native stage installs it)";
    TempDir dir;
    SessionInfo session;
    session.switchOnUnixMs = 1700000000123;
    session.ccpMasterId = 0x123;
    session.ccpSlaveId = 0x18FF0001;  // extended identifier
    std::vector<std::uint8_t> big(300);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    const std::vector<CapturedRecord> records = {
        CommentRecord(1, 0, "phase \"one\", C:\\x\ttab"),
        Record(2, 5, 1, {0xFF, 0x00}),
        Record(3, 6, 0, {0xFF, 0x0D, 0x00, 0x08, 0x08, 0x00, 0x01, 0x01}),
        Record(4, 7, 0, big),
        Record(5, 1000, 3, {0x01, 0x10, 0x01, 0x00, 0, 0, 0, 0}),
        Record(6, 1001, 4, {0xFF, 0x00, 0x10, 0, 0, 0, 0, 0}),
        Marker(7, 1500),
        Record(8, 1600, 9, {0xAA, 0xBB}),
        Record(9, 1700, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
        Record(10, 1800, 1, {0xFE}),
    };
    const std::string path = dir.File("out.pcapng");
    WriteRecords(OutputFormat::Pcapng, records, session, path);
    const auto frames = test::TsharkFrames(
        path, {"frame.number", "frame.interface_id", "frame.time_epoch", "frame.comment", "frame.len",
               "frame.cap_len", "ip.src", "ip.dst", "udp.srcport", "udp.dstport", "udp.payload", "can.id",
               "can.len", "data.data"});
    ASSERT_EQ(frames.size(), records.size());
    const auto hexOf = [](const std::vector<std::uint8_t>& b) { return HexOf(std::string(b.begin(), b.end())); };
    const auto epochOf = [&](std::uint32_t ms) {
        const std::int64_t t = session.switchOnUnixMs + ms;
        return std::to_string(t / 1000) + "." + std::to_string(1000 + t % 1000).substr(1) + "000000";
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const nlohmann::json& f = frames[i];
        const CapturedRecord& r = records[i];
        EXPECT_EQ(f["frame.number"], std::to_string(i + 1));
        EXPECT_EQ(f["frame.time_epoch"], epochOf(r.timestamp));
        if (!r.overflowMarker && (r.type == 0 || r.type == 1)) {
            EXPECT_EQ(f["frame.interface_id"], "0");
            EXPECT_EQ(f["ip.src"], r.type == 1 ? "192.0.2.1" : "192.0.2.2");
            EXPECT_EQ(f["ip.dst"], r.type == 1 ? "192.0.2.2" : "192.0.2.1");
            // The slave's port is 5555, the master's another one.
            EXPECT_EQ(f["udp.srcport"], r.type == 1 ? "49152" : "5555");
            EXPECT_EQ(f["udp.dstport"], r.type == 1 ? "5555" : "49152");
            const std::string payload = f["udp.payload"];
            // XCP-on-Ethernet header: LEN then CTR, both little-endian.
            const std::string len = HexOf(std::string{static_cast<char>(r.length & 0xFF), static_cast<char>(r.length >> 8)});
            EXPECT_EQ(payload.substr(0, 4), len);
            EXPECT_EQ(payload.substr(8), hexOf(r.bytes));
        } else if (!r.overflowMarker && (r.type == 3 || r.type == 4)) {
            EXPECT_EQ(f["frame.interface_id"], "1");
            EXPECT_EQ(f["can.id"], r.type == 3 ? "291" : "419364865");  // 0x123, 0x18FF0001
            EXPECT_EQ(f["can.len"], std::to_string(r.length));
            EXPECT_EQ(f["data.data"], hexOf(r.bytes));
            // The wire length is the SocketCAN frame's: its 8-byte header and the data.
            EXPECT_EQ(f["frame.len"], std::to_string(8 + r.length));
            EXPECT_EQ(f["frame.cap_len"], f["frame.len"]);
        } else {
            EXPECT_EQ(f["frame.interface_id"], "2");
        }
    }
    // The XCP counters count each direction on its own.
    EXPECT_EQ(std::string(frames[1]["udp.payload"]).substr(4, 4), "0000");
    EXPECT_EQ(std::string(frames[2]["udp.payload"]).substr(4, 4), "0000");
    EXPECT_EQ(std::string(frames[3]["udp.payload"]).substr(4, 4), "0100");
    EXPECT_EQ(std::string(frames[9]["udp.payload"]).substr(4, 4), "0100");
    EXPECT_EQ(frames[0]["frame.comment"], "phase \"one\", C:\\x\ttab");
    // Frames of the user link type: the traffic type byte, then the record's bytes.
    EXPECT_EQ(frames[0]["data.data"], "02" + hexOf(records[0].bytes));
    EXPECT_EQ(frames[6]["frame.comment"], "OVERFLOW: records lost from 1.500 s on");
    EXPECT_FALSE(frames[6].contains("data.data"));
    EXPECT_EQ(frames[7]["frame.comment"], "traffic type 9");
    EXPECT_EQ(frames[7]["data.data"], "09aabb");
}

}  // namespace
}  // namespace tamsel::tools

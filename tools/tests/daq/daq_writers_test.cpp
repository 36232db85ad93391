// What the formats carry of a decoded DAQ capture: the fields after today's
// in jsonl and csv (the same JSON for the signals in both), NOTE rows, the
// text line, the note frame of pcapng, and the notes as text events of the
// CAN logs.
#include <zlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "daq/daq_script.h"
#include "output/record_fields.h"
#include "support/csv_reader.h"
#include "support/jsonl_reader.h"
#include "support/test_files.h"
#include "support/tshark_reader.h"
#include "support/write_records.h"

namespace tamsel::tools::test {
namespace {

using namespace xcp;

// The two lists configured, then ODT 0 of list 0, a STIM packet of list 1 and
// a DAQ packet that no list has.
std::vector<CapturedRecord> Capture() {
    return Records(Join({Configured(),
                         {Daq({0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01}), Stim({0x02, 0x34, 0x12}),
                          Daq({0x07, 0x01})}}),
                   100);
}

const char* const kSignalsOfOdt0 =
    R"([{"name":null,"address":536875264,"extension":0,"size":4,"bit":null,"raw":"78563412","value":305419896,)"
    R"("unit":null,"text":null},{"name":null,"address":536875268,"extension":0,"size":2,"bit":null,"raw":"0201",)"
    R"("value":258,"unit":null,"text":null}])";

TEST(DaqWriters, JsonlCarriesTheDaqFieldsAfterTodaysOnes) {
    TempDir dir;
    const std::string jsonl = WriteRecords(OutputFormat::Jsonl, Capture(), SessionInfo{}, dir.File("out.jsonl"));
    const auto rows = ParseJsonl(jsonl);
    ASSERT_GE(rows.size(), 3u);
    const nlohmann::json& odt0 = rows[rows.size() - 3];
    // The fields in their order, the DAQ ones last.
    std::vector<std::string> keys;
    const nlohmann::ordered_json first = nlohmann::ordered_json::parse(jsonl.substr(0, jsonl.find('\n')));
    for (const auto& item : first.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, std::vector<std::string>(kRecordFieldNames.begin(), kRecordFieldNames.end()));
    EXPECT_EQ(odt0["kind"], "DAQ");
    EXPECT_EQ(odt0["pid"], 0);
    EXPECT_EQ(odt0["daq_list"], 0);
    EXPECT_EQ(odt0["odt"], 0);
    EXPECT_EQ(odt0["daq_timestamp"], 4660);
    EXPECT_EQ(odt0["daq_time_s"], 0.0466);
    EXPECT_EQ(odt0["signals"], nlohmann::json::parse(kSignalsOfOdt0));
    EXPECT_TRUE(odt0["daq_fault"].is_null());
    EXPECT_TRUE(odt0["symbol"].is_null());

    const nlohmann::json& stim = rows[rows.size() - 2];
    EXPECT_EQ(stim["kind"], "STIM");
    EXPECT_EQ(stim["daq_list"], 1);
    EXPECT_TRUE(stim["daq_timestamp"].is_null());
    EXPECT_TRUE(stim["daq_time_s"].is_null());
    EXPECT_EQ(stim["signals"][0]["extension"], 1);

    const nlohmann::json& unknown = rows.back();
    EXPECT_EQ(unknown["daq_fault"], "unknown PID");
    EXPECT_TRUE(unknown["signals"].is_null());
    EXPECT_TRUE(unknown["daq_list"].is_null());
    // Rows that are no DAQ packets have every DAQ field null.
    for (const char* name : {"daq_list", "odt", "daq_timestamp", "daq_time_s", "signals", "daq_fault", "symbol"}) {
        EXPECT_TRUE(rows[0][name].is_null()) << name;
    }
}

TEST(DaqWriters, NotesAreRowsOfTheirOwnBeforeTheRecordThatMadeThem) {
    TempDir dir;
    const auto records = Records(Join({TwoLists(), {Daq({0x01, 0x08})}}), 100);
    const auto rows = ParseJsonl(WriteRecords(OutputFormat::Jsonl, records, SessionInfo{}, dir.File("out.jsonl")));
    std::vector<std::size_t> notes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i]["kind"] == "NOTE") notes.push_back(i);
    }
    ASSERT_EQ(notes.size(), 2u);  // byte order (ALLOC_DAQ's WORD), then the identification field (the packet)
    const nlohmann::json& note = rows[notes[1]];
    EXPECT_EQ(note["text"], "DAQ: assuming absolute ODT numbers; the capture did not say (GET_DAQ_PROCESSOR_INFO); "
                            "--daq-id sets it");
    EXPECT_TRUE(note["seq"].is_null());
    EXPECT_TRUE(note["type"].is_null());
    EXPECT_TRUE(note["hex"].is_null());
    EXPECT_EQ(note["time_ms"], rows[notes[1] + 1]["time_ms"]);
    EXPECT_EQ(rows[notes[1] + 1]["kind"], "DAQ");
    EXPECT_EQ(rows.size(), records.size() + 2);
}

TEST(DaqWriters, CsvHoldsTheSignalsAsTheSameJsonInOneField) {
    TempDir dir;
    const auto rows = ReadCsv(WriteRecords(OutputFormat::Csv, Capture(), SessionInfo{}, dir.File("out.csv")));
    const std::vector<std::string>& header = rows[0];
    const auto column = [&](const char* name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::vector<std::string>& odt0 = rows[rows.size() - 3];
    ASSERT_EQ(odt0.size(), header.size());
    EXPECT_EQ(nlohmann::json::parse(odt0[column("signals")]), nlohmann::json::parse(kSignalsOfOdt0));
    EXPECT_EQ(odt0[column("daq_time_s")], "0.0466");
    EXPECT_EQ(odt0[column("daq_fault")], "");
    EXPECT_EQ(rows.back()[column("daq_fault")], "unknown PID");
    EXPECT_EQ(rows.back()[column("signals")], "");
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(DaqWriters, TextShowsListOdtTimestampAndValuesUpToTheWidthThatFullLifts) {
    TempDir dir;
    // Twelve entries of a DWORD each in one ODT: more than one line holds.
    std::vector<Step> steps = Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(4, 3, 1), Accepted(AllocDaq(1)),
                                    Accepted(AllocOdt(0, 1)), Accepted(AllocOdtEntry(0, 0, 12)),
                                    Accepted(SetDaqPtr(0, 0, 0))});
    ByteList packet = {0x00, 0x40, 0xE2, 0x01, 0x00};
    for (std::uint8_t i = 0; i < 12; ++i) {
        for (const Step& step : Accepted(WriteDaq(0x00010020 + 4u * i, 4))) steps.push_back(step);
        packet.insert(packet.end(), {static_cast<std::uint8_t>(i + 1), 0, 0, 0});
    }
    for (const Step& step : Accepted(SetDaqListMode(0, 0x10))) steps.push_back(step);
    steps.push_back(Daq(packet));
    steps.push_back(Daq({0x00, 0x40, 0xE2}));
    const auto records = Records(steps, 100);

    SessionInfo session;
    const auto shortLines = Lines(WriteRecords(OutputFormat::Text, records, session, dir.File("short.txt")));
    session.fullPayload = true;
    const auto fullLines = Lines(WriteRecords(OutputFormat::Text, records, session, dir.File("full.txt")));

    // After the time: "     0.140  ".
    const auto afterTime = [](const std::string& line) { return line.substr(12); };
    const std::string start = "XCP S->M  DAQ list 0 odt 0 t=123456 0x00010020=1 0x00010024=2";
    std::string full = start;
    for (int i = 2; i < 12; ++i) full += fmt::format(" 0x{:08X}={}", 0x00010020 + 4 * i, i + 1);
    EXPECT_EQ(afterTime(fullLines[fullLines.size() - 2]), full);
    const std::string& cut = shortLines[shortLines.size() - 2];
    EXPECT_EQ(afterTime(cut).rfind(start, 0), 0u) << cut;
    EXPECT_LE(cut.find(" ... (+"), 125u) << cut;
    EXPECT_EQ(cut.substr(cut.size() - 16), "... (+6 entries)") << cut;
    // A packet too short for its timestamp and entries.
    std::string unreached;
    for (int i = 0; i < 12; ++i) unreached += fmt::format(" 0x{:08X}=?", 0x00010020 + 4 * i);
    EXPECT_EQ(afterTime(fullLines.back()),
              "XCP S->M  DAQ list 0 odt 0" + unreached + "  [shorter than its ODT (3 of 53 bytes)]");
}

TEST(DaqWriters, TextShowsUndecodedPacketsAsBeforeAndNotesOnALineOfTheirOwn) {
    TempDir dir;
    const auto records = Records(Join({TwoLists(), {Daq({0x07, 0x01})}}), 1000);
    std::vector<CapturedRecord> all = Records({Daq({0x00, 0x01})}, 999);
    all.insert(all.end(), records.begin(), records.end());
    const auto lines = Lines(WriteRecords(OutputFormat::Text, all, SessionInfo{}, dir.File("out.txt")));
    EXPECT_EQ(lines.front(), "     0.999  XCP S->M  DAQ pid=0                                            2  00 01");
    // Before the answer that accepts ALLOC_DAQ, the first command with a WORD.
    EXPECT_EQ(lines[4],
              "     1.003  note      DAQ: assuming Intel byte order; the capture did not say (CONNECT); --byte-order "
              "sets it");
    EXPECT_EQ(lines[5].substr(0, 35), "     1.003  XCP S->M  RES ALLOC_DAQ");
    EXPECT_EQ(lines.back(),
              "     1.038  XCP S->M  DAQ pid=7                                            2  07 01  [unknown PID]");
}

// One row per value, each with the time of its cycle on the host and on the
// ECU (ODT 0's timestamp, for ODT 1 too); nothing else, the notes aside.
TEST(DaqWriters, SignalsFormatIsOneTidyTableOfValuesOverTime) {
    TempDir dir;
    const auto records = Records(Join({TwoLists(), {Daq({0x00, 0x34, 0x12, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01}),
                                                     Daq({0x01, 0x08}), Stim({0x02, 0x34, 0x12}), Daq({0x01, 0x08})}}),
                                 100);
    SessionInfo session;
    std::vector<std::string> notes;
    session.sideNote = [&notes](const std::string& note) { notes.push_back(note); };
    daq::DaqSettings given;
    given.timestamp = daq::TimestampSetting{4, std::uint8_t{3}};
    const auto rows = ReadCsv(WriteRecords(OutputFormat::Signals, records, session, dir.File("out.csv"), given));
    using Row = std::vector<std::string>;
    const std::vector<Row> expected = {
        {"time_ms", "daq_time_s", "daq_timestamp", "signal", "value", "unit", "source", "daq_list", "odt", "seq"},
        {"138", "0.00466", "4660", "0x20001100", "305419896", "", "xcp_s2m", "0", "0", "39"},
        {"138", "0.00466", "4660", "0x20001104", "258", "", "xcp_s2m", "0", "0", "39"},
        {"139", "0.00466", "4660", "0x20001106.3", "1", "", "xcp_s2m", "0", "1", "40"},
        {"140", "", "", "1:0x20001200", "4660", "", "xcp_m2s", "1", "0", "41"},
        // ODT 1 again, out of its cycle: no cycle time.
        {"141", "", "", "0x20001106.3", "1", "", "xcp_s2m", "0", "1", "42"},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(notes.size(), 3u) << ::testing::PrintToString(notes);
}

TEST(DaqWriters, PcapngNoteFramesCarryTheirTextAfterAZeroByte) {
    if (!TsharkAvailable()) GTEST_FAIL() << "tshark is not installed (the native stage installs it)";
    TempDir dir;
    const auto records = Records(Join({TwoLists(), {Daq({0x01, 0x08})}}), 100);
    WriteRecords(OutputFormat::Pcapng, records, SessionInfo{}, dir.File("out.pcapng"));
    const auto frames = TsharkFrames(dir.File("out.pcapng"), {"frame.interface_id", "frame.comment", "data.data"});
    ASSERT_EQ(frames.size(), records.size() + 2);
    std::vector<std::string> notes;
    for (const auto& frame : frames) {
        if (frame["frame.interface_id"] != "2") continue;
        const std::string comment = frame["frame.comment"];
        notes.push_back(comment);
        EXPECT_EQ(BytesOfHex(frame["data.data"]), std::string(1, '\0') + comment);
    }
    EXPECT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].rfind("DAQ: assuming absolute ODT numbers", 0), 0u);
}

// A BLF's objects in order, read by the format's layout: "LOBJ", header size
// (u16), header version (u16), object size (u32), type (u32); log containers
// (type 10) hold more of them, compressed with zlib after 32 bytes. For an
// application text (type 65) its text, else the type's number.
std::vector<std::string> BlfObjects(const std::string& file) {
    const auto u16 = [](const std::string& b, std::size_t at) {
        std::uint16_t v = 0;
        std::memcpy(&v, b.data() + at, 2);
        return v;
    };
    const auto u32 = [](const std::string& b, std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    std::vector<std::string> objects;
    const auto read = [&](const std::string& bytes, std::size_t at, auto& self) -> void {
        while (at + 16 <= bytes.size() && bytes.compare(at, 4, "LOBJ") == 0) {
            const std::uint16_t headerSize = u16(bytes, at + 4);
            const std::uint32_t size = u32(bytes, at + 8), type = u32(bytes, at + 12);
            if (type == 10) {
                uLongf unpackedSize = u32(bytes, at + 24);
                std::string unpacked(unpackedSize, '\0');
                const auto* packed = reinterpret_cast<const Bytef*>(bytes.data() + at + 32);
                EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &unpackedSize, packed, size - 32), Z_OK);
                self(unpacked, 0, self);
            } else if (type == 65) {
                objects.push_back(bytes.substr(at + headerSize + 16, u32(bytes, at + headerSize + 8) - 1));
            } else {
                objects.push_back(std::to_string(type));
            }
            at += size + (type == 10 ? size % 4 : 0);
        }
    };
    read(file, 144, read);
    return objects;
}

TEST(DaqWriters, CanLogsHoldTheNotesAsTextEventsBeforeTheirRecord) {
    TempDir dir;
    const auto records = Records(Join({TwoLists(), {Daq({0x01, 0x08})}}), 100);
    const std::string identification =
        "note: DAQ: assuming absolute ODT numbers; the capture did not say (GET_DAQ_PROCESSOR_INFO); --daq-id sets it";

    std::istringstream asc(WriteRecords(OutputFormat::Asc, records, SessionInfo{}, dir.File("out.asc")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(asc, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3].substr(0, 3), "// ");
    EXPECT_EQ(lines[lines.size() - 3].substr(15), identification);
    EXPECT_NE(lines[lines.size() - 2].find(" 7F1 "), std::string::npos) << lines[lines.size() - 2];  // the DAQ packet
    EXPECT_EQ(lines.back(), "End TriggerBlock");

    const auto objects = BlfObjects(WriteRecords(OutputFormat::Blf, records, SessionInfo{}, dir.File("out.blf")));
    ASSERT_EQ(objects.size(), records.size() + 2);
    EXPECT_EQ(objects[objects.size() - 2], identification);
    EXPECT_EQ(objects.back(), "1");  // the DAQ packet, a CAN_MESSAGE
    EXPECT_EQ(std::count_if(objects.begin(), objects.end(),
                            [](const std::string& o) { return o.rfind("note: DAQ: ", 0) == 0; }),
              2);
}

}  // namespace
}  // namespace tamsel::tools::test

// The decoder with an A2L: DAQ and STIM entries split into named, scaled
// signals; commands named by the address they give; the memory that
// UPLOAD, SHORT_UPLOAD, DOWNLOAD and SHORT_DOWNLOAD move shown as signals;
// an A2L the slave uploads put together from the capture; IF_DATA XCP where
// the capture is silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "daq/daq_script.h"
#include "decoder/a2l/parser.h"
#include "output/daq_text.h"
#include "support/csv_reader.h"
#include "support/test_files.h"
#include "support/write_records.h"

namespace tamsel::tools::test {
namespace {

using namespace xcp;

// The ECU's memory where the two lists of TwoLists() look: list 0's DWORD
// entry holds two measurements, its WORD one, its bit a flag; list 1's STIM
// entry (extension 1) an array of two bytes.
const char* const kMemory = R"(
/begin COMPU_METHOD Quarter "" LINEAR "%6.2" "rpm" COEFFS_LINEAR 0.25 0 /end COMPU_METHOD
/begin COMPU_METHOD Tenth "" RAT_FUNC "%6.1" "degC" COEFFS 0 10 0 0 0 1 /end COMPU_METHOD
/begin COMPU_METHOD OnOff "" TAB_VERB "%d" "" COMPU_TAB_REF V /end COMPU_METHOD
/begin COMPU_VTAB V "" TAB_VERB 2 0 "off" 1 "on" /end COMPU_VTAB
/begin MEASUREMENT speed "" UWORD Quarter 0 0 0 16383 ECU_ADDRESS 0x20001100 /end MEASUREMENT
/begin MEASUREMENT load "" UWORD NO_COMPU_METHOD 0 0 0 100 ECU_ADDRESS 0x20001102 PHYS_UNIT "%" /end MEASUREMENT
/begin MEASUREMENT temp "" SWORD Tenth 0 0 -40 200 ECU_ADDRESS 0x20001104 /end MEASUREMENT
/begin MEASUREMENT heater "" UBYTE OnOff 0 0 0 1 ECU_ADDRESS 0x20001106 BIT_MASK 0x08 /end MEASUREMENT
/begin MEASUREMENT pair "" UBYTE NO_COMPU_METHOD 0 0 0 255 ARRAY_SIZE 2 ECU_ADDRESS 0x20001200 ECU_ADDRESS_EXTENSION 1 /end MEASUREMENT
/begin MEASUREMENT counter "" ULONG NO_COMPU_METHOD 0 0 0 1e9 ECU_ADDRESS 0x3000 /end MEASUREMENT
/begin MEASUREMENT gain "" FLOAT32_IEEE NO_COMPU_METHOD 0 0 0 10 ECU_ADDRESS 0x3004 /end MEASUREMENT
/begin RECORD_LAYOUT Bytes FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT
/begin RECORD_LAYOUT Curve AXIS_PTS_X 1 UBYTE INDEX_INCR DIRECT FNC_VALUES 2 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT
/begin CHARACTERISTIC ident "" ASCII 0x4000 Bytes 0 NO_COMPU_METHOD 0 255 NUMBER 8 /end CHARACTERISTIC
/begin CHARACTERISTIC curve "" CURVE 0x4008 Curve 0 NO_COMPU_METHOD 0 255
  /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 2 0 255 /end AXIS_DESCR /end CHARACTERISTIC
)";

std::string WithIfData(const std::string& ifData) {
    return "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n" + std::string(kMemory) + ifData +
           "\n/end MODULE\n/end PROJECT\n";
}

std::shared_ptr<const a2l::Model> ModelOf(const std::string& text) {
    a2l::ParseResult result = a2l::ParseA2lText(text, "test.a2l", nullptr);
    EXPECT_TRUE(result.Ok()) << (result.error ? result.error->Text() : "");
    if (!result.Ok()) return nullptr;
    return std::make_shared<const a2l::Model>(std::move(*result.model));
}

// What each record decoded to, as one line: its summary, its symbol, its
// signals (name=value unit "text"), then the notes before it, each read
// while the decoder still holds what they point into.
std::string Line(const Decoder& decoder, const DecodedRecord& record) {
    std::string line;
    for (const std::string& note : decoder.Notes()) line += "NOTE " + note + " | ";
    // An answer's summary names its command only once the answer watch paired them.
    line += record.kind == "RES" ? std::string("RES") : record.Summary();
    if (record.symbol) line += " @" + *record.symbol;
    for (const daq::Signal& signal : record.daq) {
        fmt::memory_buffer key;
        AppendSignalKey(key, signal);
        line += " " + fmt::to_string(key) + "=";
        fmt::memory_buffer value;
        AppendSignalValue(value, signal.value);
        line += signal.value.kind == daq::SignalValue::Kind::None ? "?" : fmt::to_string(value);
        if (signal.unit) line += " " + std::string(*signal.unit);
        if (signal.text) line += " \"" + std::string(*signal.text) + "\"";
    }
    return line;
}

std::vector<std::string> Decode(const std::vector<Step>& steps, std::shared_ptr<const a2l::Model> model,
                                const daq::DaqSettings& settings = {}) {
    Decoder decoder(settings, std::move(model));
    std::vector<std::string> lines;
    for (const CapturedRecord& record : Records(steps)) {
        DecodedRecord decoded;
        decoder.Decode(record, &decoded);
        lines.push_back(Line(decoder, decoded));
    }
    return lines;
}

// The lines of the last `count` steps.
std::vector<std::string> Last(const std::vector<std::string>& lines, std::size_t count) {
    return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(count), lines.end());
}

TEST(A2lNaming, DaqAndStimEntriesSplitIntoTheirMeasurementsNamedAndScaled) {
    const auto model = ModelOf(WithIfData(""));
    ASSERT_TRUE(model);
    // ODT 0: timestamp 0x0010, the DWORD (speed 0x12C0 = 4800, load 0x0037 =
    // 55) and the WORD (temp 0xFF9C = -100 raw: -10.0); ODT 1: the byte
    // whose bit 3 is the heater; the STIM packet: the pair.
    const auto lines = Decode(Join({Configured(),
                                 {Daq({0x00, 0x10, 0x00, 0xC0, 0x12, 0x37, 0x00, 0x9C, 0xFF}), Daq({0x01, 0x08}),
                                  Daq({0x01, 0x00}), Stim({0x02, 0x07, 0xFE})}}),
                           model);
    EXPECT_EQ(Last(lines, 4), (std::vector<std::string>{
                                  "DAQ pid=0 speed=1200 rpm load=55 % temp=-10 degC",
                                  "DAQ pid=1 heater=1 \"on\"",
                                  "DAQ pid=1 heater=0 \"off\"",
                                  "STIM pid=2 pair[0]=7 pair[1]=254",
                              }));
}

TEST(A2lNaming, WhatNoMeasurementWhollyCoversStaysUnnamed) {
    // The same lists over other memory: a measurement cut by the DWORD
    // entry's end, and bytes of no measurement.
    const auto model = ModelOf(
        "ASAP2_VERSION 1 71 /begin PROJECT P \"\" /begin MODULE M \"\"\n"
        "/begin MEASUREMENT over_the_edge \"\" ULONG NO_COMPU_METHOD 0 0 0 1e9 ECU_ADDRESS 0x20001102 /end MEASUREMENT\n"
        "/begin MEASUREMENT first \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x20001100 /end MEASUREMENT\n"
        "/end MODULE /end PROJECT");
    ASSERT_TRUE(model);
    const auto lines =
        Decode(Join({Configured(), {Daq({0x00, 0x10, 0x00, 0x05, 0x06, 0x07, 0x08, 0x9C, 0xFF})}}), model);
    // After `first`, three bytes unnamed: over_the_edge reaches past the entry.
    // The WORD entry's bytes begin over_the_edge's middle: unnamed too.
    EXPECT_EQ(lines.back(), "DAQ pid=0 first=5 0x20001101=526086 0x20001104=65436");
}

TEST(A2lNaming, CommandsAreNamedByTheAddressTheyGive) {
    const auto model = ModelOf(WithIfData(""));
    ASSERT_TRUE(model);
    const Order o;
    const auto Cmd = [](ByteList bytes) { return Step{kMaster, std::move(bytes)}; };
    const auto At = [&o](std::uint8_t code, std::uint8_t n, std::uint32_t address, ByteList data = {}) {
        ByteList bytes = {code, n, 0x00, 0x00};
        const ByteList dword = o.Dword(address);
        bytes.insert(bytes.end(), dword.begin(), dword.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return Step{kMaster, bytes};
    };
    const auto lines = Decode(Join({Connect(),
                                 // SHORT_UPLOAD of 8 bytes: counter and gain, named and read in its answer.
                                 {At(0xF4, 8, 0x3000), Res({0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x40})},
                                 // SET_MTA inside counter; then an UPLOAD there reads its last two bytes and gain's first two.
                                 {At(0xF6, 0, 0x3002), Res(), Cmd({0xF5, 0x04}), Res({0x00, 0x00, 0x00, 0x00})},
                                 // DOWNLOAD at the MTA, which the UPLOAD moved on to gain's second half.
                                 {Cmd({0xF0, 0x02, 0xC0, 0x3F}), Res()},
                                 // SHORT_DOWNLOAD of speed, WRITE_DAQ of temp, and an address of nothing.
                                 {At(0xED, 2, 0x20001100, {0xC0, 0x12}), Res(), At(0xE1, 0x02, 0x20001104), Res(),
                                  At(0xF6, 0, 0x5000), Res()}}),
                           model);
    EXPECT_EQ(Last(lines, 14), (std::vector<std::string>{
                                   "CMD SHORT_UPLOAD @counter",
                                   "RES counter=17 gain=2.5",
                                   "CMD SET_MTA @counter+2",
                                   "RES",
                                   // Neither counter nor gain lies wholly in the four bytes.
                                   "CMD UPLOAD",
                                   "RES 0x00003002=0",
                                   "CMD DOWNLOAD @gain+2 0x00003006=16320",
                                   "RES",
                                   "CMD SHORT_DOWNLOAD @speed speed=1200 rpm",
                                   "RES",
                                   "CMD WRITE_DAQ @temp",
                                   "NOTE DAQ: WRITE_DAQ with no entry to write to (no SET_DAQ_PTR before it): ignored | RES",
                                   "CMD SET_MTA",
                                   "RES",
                               }));
}

const char* const kDaqIfData = R"(
/begin IF_DATA XCP
  /begin DAQ DYNAMIC 0 2 0 OPTIMISATION_TYPE_DEFAULT ADDRESS_EXTENSION_FREE IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE
    GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE 0xF8 NO_OVERLOAD_INDICATION
    /begin TIMESTAMP_SUPPORTED 0x1 SIZE_WORD UNIT_10US /end TIMESTAMP_SUPPORTED
  /end DAQ
/end IF_DATA)";

// GET_ID for the A2L, its answer (the upload mode, the length), then UPLOADs
// of `chunk` bytes until all of `text` came.
std::vector<Step> UploadA2l(const std::string& text, std::size_t chunk = 200) {
    const Order o;
    ByteList answer = {0x00, 0x00, 0x00};
    const ByteList length = o.Dword(static_cast<std::uint32_t>(text.size()));
    answer.insert(answer.end(), length.begin(), length.end());
    std::vector<Step> steps = {Step{kMaster, {0xFA, 0x04}}, Res(answer)};
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        const std::string part = text.substr(at, chunk);
        steps.push_back(Step{kMaster, {0xF5, static_cast<std::uint8_t>(part.size())}});
        steps.push_back(Res(ByteList(part.begin(), part.end())));
    }
    return steps;
}

const ByteList kOdt0 = {0x00, 0x10, 0x00, 0xC0, 0x12, 0x37, 0x00, 0x9C, 0xFF};

TEST(A2lNaming, AnA2lTheSlaveUploadsNamesWhatFollows) {
    const std::string a2l = WithIfData("");
    // A DAQ packet before the A2L is complete stays unnamed; the one after is named.
    const std::vector<Step> upload = UploadA2l(a2l);
    const std::vector<Step> steps = Join({Configured(), {Daq(kOdt0)}, upload, {Daq(kOdt0)}});
    const auto lines = Decode(steps, nullptr);
    EXPECT_EQ(lines[lines.size() - 3 - upload.size() + 1], "DAQ pid=0 0x20001100=3609280 0x20001104=65436");
    EXPECT_EQ(lines[lines.size() - 2],
              "NOTE A2L: taken from the capture (GET_ID and UPLOAD): " + std::to_string(a2l.size()) +
                  " bytes, 7 measurements, 2 characteristics; names and values from it on | RES");
    EXPECT_EQ(lines.back(), "DAQ pid=0 speed=1200 rpm load=55 % temp=-10 degC");
}

TEST(A2lNaming, TheTextLineOfACommandNamesItsAddressAndShowsTheMemoryItMoves) {
    const Order o;
    ByteList command = {0xF4, 8, 0x00, 0x00};
    const ByteList address = o.Dword(0x3000);
    command.insert(command.end(), address.begin(), address.end());
    TempDir dir;
    const std::string text =
        WriteRecords(OutputFormat::Text,
                     Records(Join({Connect(), {Step{kMaster, command}, Res({0x11, 0, 0, 0, 0, 0, 0x20, 0x40})}})),
                     SessionInfo{}, dir.File("out.txt"), {}, ModelOf(WithIfData("")));
    EXPECT_NE(text.find("CMD SHORT_UPLOAD (counter)  "), std::string::npos) << text;
    EXPECT_NE(text.find("FF 11 00 00 00 00 00 20 40  = counter=17 gain=2.5\n"), std::string::npos) << text;
}

// --format signals holds the values of DAQ and STIM packets: the memory that
// a SHORT_UPLOAD reads, though an A2L splits it into signals too, gives no row
// (it has no list and no ODT to give).
TEST(A2lNaming, TheMemoryACommandMovesGivesNoRowOfTheSignalsFormat) {
    ByteList command = {0xF4, 8, 0x00, 0x00};
    const ByteList address = Order{}.Dword(0x3000);
    command.insert(command.end(), address.begin(), address.end());
    TempDir dir;
    const auto rows = ReadCsv(WriteRecords(
        OutputFormat::Signals,
        Records(Join({Configured(), {Step{kMaster, command}, Res({0x11, 0, 0, 0, 0, 0, 0x20, 0x40}), Daq(kOdt0)}})),
        SessionInfo{}, dir.File("out.csv"), {}, ModelOf(WithIfData(""))));
    ASSERT_EQ(rows.size(), 4u) << ::testing::PrintToString(rows);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), rows[0].size());
        EXPECT_EQ(rows[i][3], (std::vector<std::string>{"", "speed", "load", "temp"})[i]);
        EXPECT_EQ(std::vector<std::string>(rows[i].begin() + 6, rows[i].begin() + 9),
                  (std::vector<std::string>{"xcp_s2m", "0", "0"}));
    }
}

TEST(A2lNaming, CharacteristicsReadFromMemoryAsciiAsTextACurveNamedOnly) {
    const auto model = ModelOf(WithIfData(""));
    ASSERT_TRUE(model);
    const ByteList address = Order{}.Dword(0x4000);
    ByteList command = {0xF4, 12, 0x00, 0x00};
    command.insert(command.end(), address.begin(), address.end());
    const auto lines =
        Decode(Join({Connect(), {Step{kMaster, command}, Res({'E', 'C', 'U', '-', '1', 0, 0, 0, 2, 4, 10, 20})}}),
               model);
    EXPECT_EQ(lines.back(), "RES ident=? \"ECU-1\" curve=?");
}

TEST(A2lNaming, AnUploadedA2lInTheAnswerItselfAndItsRefusedIncludes) {
    // GET_ID's transfer mode 1: the A2L in its answer. It includes a file,
    // which is refused and said so; the rest is used.
    const std::string a2l = WithIfData("/include \"local.a2l\"");
    ByteList answer = {0x01, 0x00, 0x00};
    const ByteList length = Order{}.Dword(static_cast<std::uint32_t>(a2l.size()));
    answer.insert(answer.end(), length.begin(), length.end());
    answer.insert(answer.end(), a2l.begin(), a2l.end());
    const auto lines = Decode(Join({Configured(), {Step{kMaster, {0xFA, 0x04}}, Res(answer), Daq(kOdt0)}}), nullptr);
    const std::string& got = lines[lines.size() - 2];
    EXPECT_NE(got.find("NOTE A2L: taken from the capture (GET_ID and UPLOAD): " + std::to_string(a2l.size())),
              std::string::npos)
        << got;
    const auto includeLine = 1 + std::count(a2l.begin(), a2l.begin() + static_cast<std::ptrdiff_t>(a2l.find("/include")), '\n');
    EXPECT_NE(got.find("| NOTE A2L: the uploaded A2L:" + std::to_string(includeLine) + ": /include \"local.a2l\" refused: this A2L came from the "
                       "capture, and what a slave sends may not make Tamsel read local files; the rest is read "
                       "without it | RES"),
              std::string::npos)
        << got;
    EXPECT_EQ(lines.back(), "DAQ pid=0 speed=1200 rpm load=55 % temp=-10 degC");
}

TEST(A2lNaming, TheUsersA2lWinsOverOneTheSlaveUploads) {
    // The upload names a different memory: none of its names show.
    const std::string other =
        "ASAP2_VERSION 1 71 /begin PROJECT P \"\" /begin MODULE M \"\"\n"
        "/begin MEASUREMENT other \"\" ULONG NO_COMPU_METHOD 0 0 0 1e9 ECU_ADDRESS 0x20001100 /end MEASUREMENT\n"
        "/end MODULE /end PROJECT";
    const auto lines = Decode(Join({Configured(), UploadA2l(other), {Daq(kOdt0)}}), ModelOf(WithIfData("")));
    EXPECT_EQ(lines[lines.size() - 2], "NOTE A2L: the slave uploaded one (" + std::to_string(other.size()) +
                                           " bytes, 1 measurements, GET_ID); the one given with --a2l is kept | RES");
    EXPECT_EQ(lines.back(), "DAQ pid=0 speed=1200 rpm load=55 % temp=-10 degC");
}

TEST(A2lNaming, AnUploadCutShortOrUnreadableIsSaidSo) {
    const std::string a2l = WithIfData("");
    std::vector<Step> cut = UploadA2l(a2l);
    cut.resize(4);  // GET_ID and one UPLOAD of 200 bytes
    const Order o;
    const ByteList mta = o.Dword(0x3000);
    const auto lines = Decode(
        Join({Connect(), cut, {Step{kMaster, {0xF6, 0x00, 0x00, 0x00, mta[0], mta[1], mta[2], mta[3]}}, Res()}}),
        nullptr);
    EXPECT_EQ(lines.back(), "NOTE A2L: the upload the slave began (GET_ID) stopped after 200 of " +
                                std::to_string(a2l.size()) + " bytes: the master set the MTA elsewhere | RES");

    const std::string broken = "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n/end PROJECT\n";
    const auto refused = Decode(Join({Connect(), UploadA2l(broken), {Daq(kOdt0)}}), nullptr);
    EXPECT_EQ(refused[refused.size() - 2],
              "NOTE A2L: the slave uploaded one (" + std::to_string(broken.size()) +
                  " bytes, GET_ID) that cannot be used: the uploaded A2L:4: /end PROJECT where /begin MODULE (line 3) "
                  "is open | RES");
}

TEST(A2lNaming, IfDataXcpFillsInWhatTheCaptureDoesNotSayAfterTheUser) {
    // No GET_DAQ_PROCESSOR_INFO or GET_DAQ_RESOLUTION_INFO in the capture:
    // the A2L says relative ODT numbers with a byte, 2-byte timestamps of 10 µs.
    const auto model = ModelOf(WithIfData(kDaqIfData));
    ASSERT_TRUE(model);
    const std::vector<Step> steps =
        Join({Connect(), TwoLists(), {Daq({0x00, 0x00, 0x10, 0x00, 0xC0, 0x12, 0x37, 0x00, 0x9C, 0xFF})}});
    auto lines = Decode(steps, model);
    EXPECT_EQ(lines.back(),
              "NOTE DAQ: taking --daq-id byte from the A2L; the capture did not say (GET_DAQ_PROCESSOR_INFO) | "
              "NOTE DAQ: taking --daq-timestamp 2,10us from the A2L; the capture did not say "
              "(GET_DAQ_RESOLUTION_INFO) | DAQ pid=0 speed=1200 rpm load=55 % temp=-10 degC");

    // What the user gives wins over the A2L: absolute ODT numbers, 1 byte of
    // list here read as the PID 0 and a timestamp.
    daq::DaqSettings user;
    user.idField = daq::IdField::Absolute;
    user.timestamp = daq::TimestampSetting{2, 4};
    lines = Decode(Join({Connect(), TwoLists(), {Daq(kOdt0)}}), model, user);
    EXPECT_EQ(lines.back(), "DAQ pid=0 speed=1200 rpm load=55 % temp=-10 degC");
}

}  // namespace
}  // namespace tamsel::tools::test

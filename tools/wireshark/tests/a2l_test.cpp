// The dissector with an A2L: captures of an ECU whose A2L the test writes,
// as the monitor's own writers write them (pcapng, and jsonl with the same
// A2L as --a2l), dissected with the A2L as the preference tamsel_xcp.a2l or
// uploaded in the capture; every field, the Info column and every note equal
// the monitor's, in one pass and in two. Then what a refused A2L does, and
// filters by a signal's name and value.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "daq/daq_script.h"
#include "decoder/a2l/parser.h"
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
using Strings = std::vector<std::string>;

std::string InModule(const std::string& body) {
    return "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n" + body + "\n/end MODULE\n/end PROJECT\n";
}

// Where the lists of TwoLists() look: the DWORD entry holds two
// measurements, the WORD one, the bit a flag; list 1's STIM entry
// (extension 1) an array of two bytes. And memory that commands read.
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
/begin RECORD_LAYOUT Words FNC_VALUES 1 UWORD ROW_DIR DIRECT /end RECORD_LAYOUT
/begin RECORD_LAYOUT Curve AXIS_PTS_X 1 UBYTE INDEX_INCR DIRECT FNC_VALUES 2 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT
/begin CHARACTERISTIC idle "" VALUE 0x4000 Words 0 Quarter 0 4000 /end CHARACTERISTIC
/begin CHARACTERISTIC block "" VAL_BLK 0x4002 Bytes 0 NO_COMPU_METHOD 0 255 NUMBER 3 /end CHARACTERISTIC
/begin CHARACTERISTIC ident "" ASCII 0x4005 Bytes 0 NO_COMPU_METHOD 0 255 NUMBER 8 /end CHARACTERISTIC
/begin CHARACTERISTIC curve "" CURVE 0x400D Curve 0 NO_COMPU_METHOD 0 255
  /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 2 0 255 /end AXIS_DESCR /end CHARACTERISTIC
/begin TYPEDEF_MEASUREMENT T_Volts "" UWORD Hundredth 0 0 0 655 /end TYPEDEF_MEASUREMENT
/begin TYPEDEF_MEASUREMENT T_Byte "" UBYTE NO_COMPU_METHOD 0 0 0 255 /end TYPEDEF_MEASUREMENT
/begin COMPU_METHOD Hundredth "" LINEAR "%4.2" "V" COEFFS_LINEAR 0.01 0 /end COMPU_METHOD
/begin TYPEDEF_STRUCTURE Cell "" 4
  /begin STRUCTURE_COMPONENT voltage T_Volts 0 /end STRUCTURE_COMPONENT
  /begin STRUCTURE_COMPONENT state T_Byte 2 /end STRUCTURE_COMPONENT
/end TYPEDEF_STRUCTURE
/begin INSTANCE cells "" Cell 0x7000 MATRIX_DIM 2 /end INSTANCE
)";

// A measurement of every datatype, byte order and conversion, side by side
// from 0x5000, as a master reads them with one ODT entry of 67 bytes: the
// table below gives each one's bytes.
const char* const kTable = R"(
/begin COMPU_METHOD Quarter "" LINEAR "%6.2" "rpm" COEFFS_LINEAR 0.25 0 /end COMPU_METHOD
/begin COMPU_METHOD Tenth "" RAT_FUNC "%6.1" "" COEFFS 0 10 0 0 0 1 REF_UNIT km /end COMPU_METHOD
/begin UNIT km "" "km" DERIVED /end UNIT
/begin COMPU_METHOD Interpolated "" TAB_INTP "%d" "" COMPU_TAB_REF Points /end COMPU_METHOD
/begin COMPU_METHOD Stepped "" TAB_NOINTP "%d" "" COMPU_TAB_REF Points /end COMPU_METHOD
/begin COMPU_TAB Points "" TAB_INTP 3 0 0 10 100 20 150 /end COMPU_TAB
/begin COMPU_METHOD OnOff "" TAB_VERB "%d" "" COMPU_TAB_REF V /end COMPU_METHOD
/begin COMPU_VTAB V "" TAB_VERB 2 0 "off" 1 "on" /end COMPU_VTAB
/begin COMPU_METHOD Ranges "" TAB_VERB "%d" "" COMPU_TAB_REF R /end COMPU_METHOD
/begin COMPU_VTAB_RANGE R "" 2 0 9 "low" 10 99 "high" DEFAULT_VALUE "none" /end COMPU_VTAB_RANGE
/begin COMPU_METHOD Formula "" FORM "%d" "" /begin FORMULA "X1*2" /end FORMULA /end COMPU_METHOD
/begin MEASUREMENT u8 "" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x5000 /end MEASUREMENT
/begin MEASUREMENT s8 "" SBYTE NO_COMPU_METHOD 0 0 -128 127 ECU_ADDRESS 0x5001 /end MEASUREMENT
/begin MEASUREMENT u16 "" UWORD Quarter 0 0 0 16383 ECU_ADDRESS 0x5002 /end MEASUREMENT
/begin MEASUREMENT s16 "" SWORD NO_COMPU_METHOD 0 0 -1000 1000 ECU_ADDRESS 0x5004 BYTE_ORDER MSB_FIRST /end MEASUREMENT
/begin MEASUREMENT u32 "" ULONG Tenth 0 0 0 1e9 ECU_ADDRESS 0x5006 /end MEASUREMENT
/begin MEASUREMENT s32 "" SLONG NO_COMPU_METHOD 0 0 -1e9 1e9 ECU_ADDRESS 0x500A BYTE_ORDER MSB_FIRST_MSW_LAST /end MEASUREMENT
/begin MEASUREMENT u64 "" A_UINT64 NO_COMPU_METHOD 0 0 0 1e19 ECU_ADDRESS 0x500E /end MEASUREMENT
/begin MEASUREMENT s64 "" A_INT64 NO_COMPU_METHOD 0 0 -1e18 1e18 ECU_ADDRESS 0x5016 BYTE_ORDER MSB_LAST_MSW_FIRST /end MEASUREMENT
/begin MEASUREMENT f16 "" FLOAT16_IEEE NO_COMPU_METHOD 0 0 -10 10 ECU_ADDRESS 0x501E /end MEASUREMENT
/begin MEASUREMENT f32 "" FLOAT32_IEEE NO_COMPU_METHOD 0 0 -10 10 ECU_ADDRESS 0x5020 /end MEASUREMENT
/begin MEASUREMENT f64 "" FLOAT64_IEEE NO_COMPU_METHOD 0 0 -10 10 ECU_ADDRESS 0x5024 BYTE_ORDER BIG_ENDIAN /end MEASUREMENT
/begin MEASUREMENT interpolated "" UBYTE Interpolated 0 0 0 255 ECU_ADDRESS 0x502C /end MEASUREMENT
/begin MEASUREMENT stepped "" UBYTE Stepped 0 0 0 255 ECU_ADDRESS 0x502D /end MEASUREMENT
/begin MEASUREMENT switch "" UBYTE OnOff 0 0 0 1 ECU_ADDRESS 0x502E /end MEASUREMENT
/begin MEASUREMENT band "" UWORD Ranges 0 0 0 100 ECU_ADDRESS 0x502F /end MEASUREMENT
/begin MEASUREMENT formula "" UBYTE Formula 0 0 0 255 ECU_ADDRESS 0x5031 /end MEASUREMENT
/begin MEASUREMENT field "" SWORD NO_COMPU_METHOD 0 0 -128 127 ECU_ADDRESS 0x5032 BIT_MASK 0x0FF0 /end MEASUREMENT
/begin MEASUREMENT flag_a "" UBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x5034 BIT_MASK 0x01 /end MEASUREMENT
/begin MEASUREMENT flag_b "" UBYTE NO_COMPU_METHOD 0 0 0 3 ECU_ADDRESS 0x5034 BIT_MASK 0x06 /end MEASUREMENT
/begin MEASUREMENT heater "" UBYTE OnOff 0 0 0 1 ECU_ADDRESS 0x5034 BIT_MASK 0x08 /end MEASUREMENT
/begin MEASUREMENT array "" UWORD NO_COMPU_METHOD 0 0 0 65535 ARRAY_SIZE 3 ECU_ADDRESS 0x5035 PHYS_UNIT "mA" /end MEASUREMENT
/begin MEASUREMENT nan "" FLOAT32_IEEE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x503B /end MEASUREMENT
/begin MEASUREMENT cut "" ULONG NO_COMPU_METHOD 0 0 0 1e9 ECU_ADDRESS 0x5041 /end MEASUREMENT
/begin COMPU_METHOD Bounded "" TAB_INTP "%d" "" COMPU_TAB_REF Inside /end COMPU_METHOD
/begin COMPU_TAB Inside "" TAB_INTP 2 10 1 20 2 DEFAULT_VALUE_NUMERIC -1 /end COMPU_TAB
/begin MEASUREMENT below "" UBYTE Bounded 0 0 0 255 ECU_ADDRESS 0x4FE0 /end MEASUREMENT
/begin MEASUREMENT tiny "" FLOAT64_IEEE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x4FE1 /end MEASUREMENT
/begin MEASUREMENT large "" FLOAT64_IEEE NO_COMPU_METHOD 0 0 0 1e20 ECU_ADDRESS 0x4FE9 /end MEASUREMENT
/begin COMPU_METHOD Square "" RAT_FUNC "%d" "" COEFFS 1 0 0 0 0 1 /end COMPU_METHOD
/begin MEASUREMENT root "" UBYTE Square 0 0 -10 0 ECU_ADDRESS 0x4FF1 /end MEASUREMENT
)";

// Before the table, with an entry of their own: a table's value outside its
// points, reals written in exponent form (1e-05, 1e+16), and a quadratic
// RAT_FUNC (raw = p^2) whose root within its limits is the negative one.
const ByteList kEdgeBytes = {
    5,                                               // below the points: the default, -1
    0xF1, 0x68, 0xE3, 0x88, 0xB5, 0xF8, 0xE4, 0x3E,  // tiny 1e-05
    0x00, 0x80, 0xE0, 0x37, 0x79, 0xC3, 0x41, 0x43,  // large 1e+16
    16,                                              // root: -4
};

const ByteList kTableBytes = {
    0xC8,                                            // u8 200
    0x9C,                                            // s8 -100
    0xC0, 0x12,                                      // u16 4800: 1200 rpm
    0xFF, 0x38,                                      // s16 -200, Motorola
    0x39, 0x30, 0x00, 0x00,                          // u32 12345: 1234.5 km
    0xFF, 0xFE, 0xFF, 0xFF,                          // s32 -2, words least significant first
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00,  // u64 2^53 + 1
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF,  // s64 -3, words most significant first
    0x00, 0x3E,                                      // f16 1.5
    0x00, 0x00, 0x20, 0x40,                          // f32 2.5
    0xBF, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A,  // f64 -0.1, Motorola
    15,                                              // interpolated: 125
    15,                                              // stepped, halfway: the lower point's 100
    1,                                               // switch: "on"
    0x2A, 0x00,                                      // band 42: "high"
    7,                                               // formula: unscaled
    0x80, 0x0F,                                      // field 0x0FF0 of 0x0F80: -8
    0x0D,                                            // flag_a 1, flag_b 2, heater 1
    0x01, 0x00, 0x02, 0x00, 0x03, 0x00,              // array
    0x00, 0x00, 0xC0, 0x7F,                          // nan: no value
    0x34, 0x12,                                      // no measurement
    0x41, 0x42,                                      // cut's first half: the entry ends there
};

// One list of two ODTs over the table: ODT 0 an entry over the values before
// it and one over all of it, ODT 1 the heater's bit; and the packets, the
// second cut short in its middle.
std::vector<Step> TableSession() {
    ByteList odt0 = {0x00};
    odt0.insert(odt0.end(), kTableBytes.begin(), kTableBytes.end());
    ByteList shortOdt0(odt0.begin(), odt0.begin() + 30);
    odt0.insert(odt0.begin() + 1, kEdgeBytes.begin(), kEdgeBytes.end());
    return Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(0, 4, 1), Accepted(FreeDaq()), Accepted(AllocDaq(1)),
                 Accepted(AllocOdt(0, 2)), Accepted(AllocOdtEntry(0, 0, 2)), Accepted(AllocOdtEntry(0, 1, 1)),
                 Accepted(SetDaqPtr(0, 0, 0)), Accepted(WriteDaq(0x4FE0, static_cast<std::uint8_t>(kEdgeBytes.size()))),
                 Accepted(WriteDaq(0x5000, static_cast<std::uint8_t>(kTableBytes.size()))),
                 Accepted(SetDaqPtr(0, 1, 0)), Accepted(WriteDaq(0x5034, 1, 0, 3)),
                 Accepted(StartStopDaqList(1, 0), {0x00}),
                 {Daq(odt0), Daq({0x01, 0x08}), Daq(shortOdt0), Daq({0x01, 0x00})}});
}

ByteList WithAddress(ByteList head, std::uint32_t address, const ByteList& data = {}) {
    const ByteList dword = Order{}.Dword(address);
    head.insert(head.end(), dword.begin(), dword.end());
    head.insert(head.end(), data.begin(), data.end());
    return head;
}

// Every command that names an address or moves memory.
std::vector<Step> Commands() {
    const auto Cmd = [](ByteList bytes) { return Step{kMaster, std::move(bytes)}; };
    return Join({Connect(),
                 // SHORT_UPLOAD of counter and gain, named and read in its answer.
                 {Cmd(WithAddress({0xF4, 8, 0x00, 0x00}, 0x3000)), Res({0x11, 0, 0, 0, 0x00, 0x00, 0x20, 0x40})},
                 // SET_MTA inside counter; an UPLOAD there covers neither whole.
                 {Cmd(WithAddress({0xF6, 0, 0, 0}, 0x3002)), Res(), Cmd({0xF5, 0x04}), Res({0, 0, 0, 0})},
                 // DOWNLOAD at the MTA, which the UPLOAD moved on.
                 {Cmd({0xF0, 0x02, 0xC0, 0x3F}), Res()},
                 // SHORT_DOWNLOAD of speed, WRITE_DAQ of temp, an address of nothing.
                 {Cmd(WithAddress({0xED, 2, 0, 0}, 0x20001100, {0xC0, 0x12})), Res(),
                  Cmd(WithAddress({0xE1, 0x02, 0, 0}, 0x20001104)), Res(), Cmd(WithAddress({0xF6, 0, 0, 0}, 0x5000)),
                  Res()},
                 // The characteristics: a value, a block, text and a curve.
                 {Cmd(WithAddress({0xF4, 17, 0, 0}, 0x4000)),
                  Res({0xC0, 0x12, 1, 2, 3, 'E', 'C', 'U', '-', '1', 0, 0, 0, 2, 4, 10, 20})},
                 // A structure's instances, by UPLOAD from the MTA.
                 {Cmd(WithAddress({0xF6, 0, 0, 0}, 0x7000)), Res(), Cmd({0xF5, 8}), Res({0xE8, 0x03, 1, 0, 0xD0, 0x07, 2, 0})},
                 // Refused: the MTA does not move.
                 {Cmd({0xF5, 8}), Err(0x22), Cmd({0xF5, 2}), Res({0xB8, 0x0B})}});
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
// With an address granularity of `granularity` bytes, each UPLOAD counts in
// its elements and each answer's data start after fill to the granularity.
std::vector<Step> UploadA2l(const std::string& text, std::size_t chunk = 200, std::size_t granularity = 1) {
    ByteList answer = {0x00, 0x00, 0x00};
    const ByteList length = Order{}.Dword(static_cast<std::uint32_t>(text.size()));
    answer.insert(answer.end(), length.begin(), length.end());
    std::vector<Step> steps = {Step{kMaster, {0xFA, 0x04}}, Res(answer)};
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        const std::string part = text.substr(at, chunk);
        const std::size_t elements = (part.size() + granularity - 1) / granularity;
        steps.push_back(Step{kMaster, {0xF5, static_cast<std::uint8_t>(elements)}});
        ByteList data(granularity - 1, 0x00);
        data.insert(data.end(), part.begin(), part.end());
        data.resize(granularity - 1 + elements * granularity, 0x00);
        steps.push_back(Res(data));
    }
    return steps;
}

const ByteList kOdt0 = {0x00, 0x10, 0x00, 0xC0, 0x12, 0x37, 0x00, 0x9C, 0xFF};

struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string a2l;  // the preference's; empty: none
    daq::DaqSettings settings;
    Strings preferences;  // the settings as the dissector's preferences
};

std::vector<Case> Cases() {
    const std::string memory = InModule(kMemory);
    const std::string other = InModule(
        "/begin MEASUREMENT other \"\" ULONG NO_COMPU_METHOD 0 0 0 1e9 ECU_ADDRESS 0x20001100 /end MEASUREMENT");
    std::vector<Case> cases;
    cases.push_back({"every datatype, byte order and conversion in one entry", TableSession(), InModule(kTable), {}, {}});
    cases.push_back({"entries that hold several measurements, a bit, an array",
                     Join({Configured(), {Daq(kOdt0), Daq({0x01, 0x08}), Daq({0x01, 0x00}), Stim({0x02, 0x07, 0xFE}),
                                          Daq({0x00, 0x10, 0x00, 0xC0})}}),
                     memory, {}, {}});
    cases.push_back({"commands named by their address, the memory they move", Commands(), memory, {}, {}});
    cases.push_back({"IF_DATA XCP where the capture is silent",
                     Join({Connect(), TwoLists(), {Daq({0x00, 0x00, 0x10, 0x00, 0xC0, 0x12, 0x37, 0x00, 0x9C, 0xFF})}}),
                     InModule(std::string(kMemory) + kDaqIfData), {}, {}});
    daq::DaqSettings absolute;
    absolute.idField = daq::IdField::Absolute;
    absolute.timestamp = daq::TimestampSetting{2, std::uint8_t{4}};
    cases.push_back({"the preferences over IF_DATA XCP", Join({Connect(), TwoLists(), {Daq(kOdt0)}}),
                     InModule(std::string(kMemory) + kDaqIfData), absolute,
                     {"-o", "tamsel_xcp.daq_id:absolute", "-o", "tamsel_xcp.daq_timestamp_size:2", "-o",
                      "tamsel_xcp.daq_timestamp_unit:10us"}});
    test::ccp::Session s;
    cases.push_back({"CCP", Join({s.GetDaqSize(0, 1, 0x10), s.SetDaqPtr(0, 0, 0), s.WriteDaq(4, 0x20001100),
                                  s.SetDaqPtr(0, 0, 1), s.WriteDaq(2, 0x20001104), s.StartStop(1, 0, 0),
                                  {Step{4, {0x10, 0xC0, 0x12, 0x37, 0x00, 0x9C, 0xFF, 0x00}}}}),
                     memory, {}, {}});
    const std::vector<Step> upload = UploadA2l(memory);
    cases.push_back({"uploaded in the capture", Join({Configured(), {Daq(kOdt0)}, upload, {Daq(kOdt0)}, Commands()}),
                     "", {}, {}});
    // With words for addresses: named, not split; the upload read past its fill.
    cases.push_back({"an address granularity of a word",
                     Join({Connect(false, 1), UploadA2l(memory, 200, 2),
                           {Step{kMaster, WithAddress({0xF4, 2, 0, 0}, 0x3000)}, Res({0x00, 0x11, 0, 0, 0})}}),
                     "", {}, {}});
    cases.push_back({"uploaded, the preference's kept", Join({Configured(), UploadA2l(other), {Daq(kOdt0)}}), memory,
                     {}, {}});
    const std::string withInclude = InModule(std::string(kMemory) + "/include \"local.a2l\"");
    ByteList inAnswer = {0x01, 0x00, 0x00};
    const ByteList length = Order{}.Dword(static_cast<std::uint32_t>(withInclude.size()));
    inAnswer.insert(inAnswer.end(), length.begin(), length.end());
    inAnswer.insert(inAnswer.end(), withInclude.begin(), withInclude.end());
    cases.push_back({"uploaded in GET_ID's answer, its include refused",
                     Join({Configured(), {Step{kMaster, {0xFA, 0x04}}, Res(inAnswer), Daq(kOdt0)}}), "", {}, {}});
    std::vector<Step> cut = UploadA2l(memory);
    cut.resize(4);
    const std::string broken = "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n/end PROJECT\n";
    cases.push_back({"an upload cut short, one refused, one too large",
                     Join({Connect(), cut, {Step{kMaster, WithAddress({0xF6, 0, 0, 0}, 0x3000)}, Res()},
                           UploadA2l(broken),
                           {Step{kMaster, {0xFA, 0x04}}, Res({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05}), Daq(kOdt0)}}),
                     "", {}, {}});
    return cases;
}

TEST(DissectorWithA2l, EveryFieldAsTheMonitorsJsonlWithTheSameA2l) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::shared_ptr<const a2l::Model> model;
        Strings options = c.preferences;
        if (!c.a2l.empty()) {
            ASSERT_TRUE(test::WriteFile(dir.File("ecu.a2l"), c.a2l));
            a2l::ParseResult parsed = a2l::ParseA2lFile(dir.File("ecu.a2l"));
            ASSERT_TRUE(parsed.Ok()) << parsed.error->Text();
            model = std::make_shared<const a2l::Model>(std::move(*parsed.model));
            options.insert(options.end(), {"-o", "tamsel_xcp.a2l:" + dir.File("ecu.a2l")});
        }
        const auto records = test::Records(c.steps);
        test::WriteRecords(OutputFormat::Pcapng, records, SessionInfo{}, dir.File("run.pcapng"), c.settings, model);
        test::WriteRecords(OutputFormat::Jsonl, records, SessionInfo{}, dir.File("run.jsonl"), c.settings, model);
        const auto lines = test::ParseJsonl(test::ReadFile(dir.File("run.jsonl")));
        for (const Strings& passes : {Strings{}, Strings{"-2"}}) {
            SCOPED_TRACE(passes.empty() ? "one pass" : "two passes");
            Strings all = options;
            all.insert(all.end(), passes.begin(), passes.end());
            const test::DissectedCapture capture = test::Dissect(dir.File("run.pcapng"), all);
            test::SameAsJsonl(c.settings, model).ExpectAll(capture, lines);
            EXPECT_EQ(test::DissectorNotes(capture.frames), test::MonitorNotes(lines));
        }
    }
}

// The Info of the frames a filter keeps.
std::string Kept(const TempDir& home, const std::string& capture, const std::string& filter,
                 const Strings& options = {}) {
    Strings args = options;
    args.insert(args.end(), {"-Y", filter, "-T", "fields", "-e", "_ws.col.Info"});
    const test::TsharkRun run = test::RunTshark(home, capture, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << filter;
    return run.out;
}

TEST(DissectorWithA2l, TheEnginesOwnFileWithItsIncludeBesideIt) {
    // The A2L where its supplier keeps it, with its conversions in the file
    // it includes, named by a path from elsewhere; the capture says nothing
    // of the byte order or the DAQ settings, which the A2L's IF_DATA gives
    // (Motorola, a relative word, 2-byte timestamps of 10 us, 10 a tick).
    const std::string fixture = std::string(TAMSEL_A2L_FIXTURES) + "/../fixtures/engine.a2l";
    a2l::ParseResult parsed = a2l::ParseA2lFile(fixture);
    ASSERT_TRUE(parsed.Ok());
    const auto model = std::make_shared<const a2l::Model>(std::move(*parsed.model));
    const Order motorola{true};
    const std::vector<Step> steps =
        Join({Accepted(AllocDaq(1, motorola)), Accepted(AllocOdt(0, 1, motorola)),
              Accepted(AllocOdtEntry(0, 0, 2, motorola)), Accepted(SetDaqPtr(0, 0, 0, motorola)),
              Accepted(WriteDaq(0x10020, 6, 0, 0xFF, motorola)), Accepted(WriteDaq(0x10028, 8, 0, 0xFF, motorola)),
              Accepted(SetDaqListMode(0, 0x10, motorola)),
              {Daq({0x00, 0x00, 0x00, 0x12, 0x34, 0x12, 0xC0, 0x5A, 0x03, 0x0B, 0x40, 0x00, 0x64, 0xFF, 0xCE, 0x80,
                    0x00, 0x01, 0xF4})}});
    TempDir dir;
    const auto records = test::Records(steps);
    test::WriteRecords(OutputFormat::Pcapng, records, SessionInfo{}, dir.File("run.pcapng"), {}, model);
    test::WriteRecords(OutputFormat::Jsonl, records, SessionInfo{}, dir.File("run.jsonl"), {}, model);
    const auto lines = test::ParseJsonl(test::ReadFile(dir.File("run.jsonl")));
    const test::DissectedCapture capture = test::Dissect(dir.File("run.pcapng"), {"-o", "tamsel_xcp.a2l:" + fixture});
    test::SameAsJsonl({}, model).ExpectAll(capture, lines);
    EXPECT_EQ(test::DissectorNotes(capture.frames), test::MonitorNotes(lines));
    // Named and scaled by the included conversions, not merely as the monitor.
    EXPECT_NE(lines.back()["signals"].dump().find("\"name\":\"EngineSpeed\""), std::string::npos);
    EXPECT_EQ(test::Value(capture.frames.back(), "_ws.col.Info"),
              "DAQ list 0 odt 0 t=4660 EngineSpeed=1200 CoolantTemp=50 Gear=3 Status_Fault=5 Status_Running=1 "
              "ThrottleMap=32 CylinderTemp[0]=10 CylinderTemp[1]=-5 CylinderTemp[2]=-3276.8 CylinderTemp[3]=50");
}

TEST(DissectorWithA2l, ARefusedA2lIsReportedOnceAndNothingIsNamed) {
    TempDir dir;
    struct Refused {
        const char* what;
        std::string text;
    };
    const std::vector<Refused> files = {
        {"unbalanced", "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n/end PROJECT\n"},
        {"a wrong type", InModule("/begin MEASUREMENT speed \"\" UWORD NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS here "
                                  "/end MEASUREMENT")},
        {"cut short", InModule(kMemory).substr(0, 700)},
        {"an include that includes itself", InModule("/include \"ecu.a2l\"")},
    };
    const auto records = test::Records(Join({Configured(), {Daq(kOdt0), Daq(kOdt0)}}));
    test::WriteRecords(OutputFormat::Pcapng, records, SessionInfo{}, dir.File("run.pcapng"));
    for (const Refused& file : files) {
        SCOPED_TRACE(file.what);
        ASSERT_TRUE(test::WriteFile(dir.File("ecu.a2l"), file.text));
        const a2l::ParseResult parsed = a2l::ParseA2lFile(dir.File("ecu.a2l"));
        ASSERT_FALSE(parsed.Ok());
        TempDir home;
        const test::TsharkRun run = test::RunTshark(
            home, dir.File("run.pcapng"),
            {"-2", "-o", "tamsel_xcp.a2l:" + dir.File("ecu.a2l"), "-T", "fields", "-e", "_ws.col.Info", "-e",
             "_ws.lua.error"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "tshark: Tamsel: the A2L of the preference tamsel_xcp.a2l is not used: " +
                               parsed.error->Text() + "\n");
        EXPECT_NE(run.out.find("DAQ list 0 odt 0 t=16 0x20001100=3609280 0x20001104=65436\t\n"), std::string::npos)
            << run.out;
    }
    TempDir home;
    const test::TsharkRun missing =
        test::RunTshark(home, dir.File("run.pcapng"), {"-o", "tamsel_xcp.a2l:" + dir.File("none.a2l")});
    EXPECT_EQ(missing.err, "tshark: Tamsel: the A2L of the preference tamsel_xcp.a2l is not used: " +
                               dir.File("none.a2l") + ":0: cannot be read: it does not exist\n");
}

TEST(DissectorWithA2l, AFilterSelectsASignalByNameAndValue) {
    // The A2L named in the preferences file when the dissector loads: a
    // field per measurement, tamsel_xcp.sig.NAME, holds that one's value.
    TempDir dir;
    ASSERT_TRUE(test::WriteFile(dir.File("ecu.a2l"), InModule(kMemory)));
    const ByteList slow = {0x00, 0x20, 0x00, 0x20, 0x03, 0x37, 0x00, 0xE8, 0x03};  // speed 200, temp 100
    const auto records = test::Records(Join({Configured(), {Daq(kOdt0), Daq({0x01, 0x08}), Daq(slow), Daq({0x01, 0x00}), Stim({0x02, 0x07, 0xFE})}}));
    test::WriteRecords(OutputFormat::Pcapng, records, SessionInfo{}, dir.File("run.pcapng"));
    const std::string capture = dir.File("run.pcapng");
    TempDir home;
    ASSERT_TRUE(test::WriteFile(home.File(".config/wireshark/preferences"),
                                "# Wireshark's own\ntamsel_xcp.a2l: " + dir.File("ecu.a2l") + "\n"));
    const std::string fast = "DAQ list 0 odt 0 t=16 speed=1200 load=55 temp=-10\n";
    const std::string slowly = "DAQ list 0 odt 0 t=32 speed=200 load=55 temp=100\n";
    EXPECT_EQ(Kept(home, capture, "tamsel_xcp.sig.speed > 1000"), fast);
    EXPECT_EQ(Kept(home, capture, "tamsel_xcp.sig.speed == 200 && tamsel_xcp.sig.temp == 100"), slowly);
    EXPECT_EQ(Kept(home, capture, "tamsel_xcp.sig.temp < 0"), fast);
    EXPECT_EQ(Kept(home, capture, "tamsel_xcp.sig.pair == 254"), "STIM list 1 odt 0 pair[0]=7 pair[1]=254\n");
    EXPECT_EQ(Kept(home, capture, "tamsel_xcp.sig.heater == 1"), "DAQ list 0 odt 1 heater=1\n");
    // load is 55 in both: a value of one signal, not of any.
    EXPECT_EQ(Kept(home, capture, "tamsel_xcp.sig.load == 1200"), "");
    EXPECT_EQ(Kept(home, capture, "tamsel_xcp.signal.name == \"temp\" && tamsel_xcp.signal.physical < 0"), fast);
    // The fields come with the A2L of the preferences file: without it
    // there are none, and a filter on one is refused.
    TempDir bare;
    Strings args = {"-o", "tamsel_xcp.a2l:" + dir.File("ecu.a2l"), "-Y", "tamsel_xcp.sig.speed > 1000"};
    const test::TsharkRun run = test::RunTshark(bare, capture, args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("tamsel_xcp.sig.speed"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tamsel::tools

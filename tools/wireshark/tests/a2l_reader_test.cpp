// The dissector's A2L reader (Lua) against the monitor's (C++), text by text
// in one tshark: each refusal in the same words at the same FILE:LINE, and
// each file read into the same symbols, warnings and DAQ settings. The texts:
// files cut short, unbalanced, of wrong types, nested past the bound, of
// random bytes, every cut of a real file, other encodings, structures and
// what gives warnings.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

#include "decoder/a2l/parser.h"
#include "support/test_files.h"
#include "tshark_lua.h"

namespace tamsel::tools {
namespace {

using test::TempDir;

std::string InModule(const std::string& body) {
    return "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n" + body + "\n/end MODULE\n/end PROJECT\n";
}

const char* KindOf(a2l::Conversion::Kind kind) {
    using K = a2l::Conversion::Kind;
    switch (kind) {
        case K::Identical: return "identical";
        case K::Linear: return "linear";
        case K::RationalFunction: return "rational";
        case K::TableInterpolated: return "interpolated";
        case K::TableStepped: return "stepped";
        case K::Verbal: return "verbal";
        case K::VerbalRanges: return "ranges";
        case K::Unsupported: return "unsupported";
    }
    return "?";
}

const char* OrderOf(const std::optional<a2l::ByteOrder>& order) {
    if (!order) return "nil";
    switch (*order) {
        case a2l::ByteOrder::LittleEndian: return "little";
        case a2l::ByteOrder::BigEndian: return "big";
        case a2l::ByteOrder::MsbFirstMswLast: return "msb_first_msw_last";
        case a2l::ByteOrder::MsbLastMswFirst: return "msb_last_msw_first";
    }
    return "?";
}

// The monitor's reading of a text, in the checker's words (a2l_reader_check.lua).
std::string MonitorReading(const std::string& text, const std::string& name) {
    const a2l::ParseResult result = a2l::ParseA2lText(text, name, nullptr);
    if (!result.Ok()) return "error: " + (result.error ? result.error->Text() : std::string("(none)"));
    const a2l::Model& model = *result.model;
    std::string shown = fmt::format("ok {} {}", model.MeasurementCount(), model.CharacteristicCount());
    for (const a2l::Diagnostic& warning : result.warnings) shown += " | " + warning.Text();
    if (result.warningsLeftOut > 0) shown += fmt::format(" | +{}", result.warningsLeftOut);
    for (const a2l::Symbol& symbol : model.Symbols()) {
        shown += fmt::format(" | {} {} {}:{} {} {} {} {} unit={} cm={}", symbol.name,
                             symbol.kind == a2l::Symbol::Kind::Measurement ? "measurement" : "characteristic",
                             symbol.extension, symbol.hasAddress ? std::to_string(symbol.address) : "-", symbol.size,
                             symbol.elements, a2l::NameOf(symbol.dataType), symbol.readable ? "read" : "named",
                             symbol.unit,
                             symbol.conversion ? symbol.conversion->name + "/" + KindOf(symbol.conversion->kind) : "-");
    }
    const a2l::XcpSettings& x = model.Xcp();
    shown += fmt::format(" | xcp id={} ts={} order={} granularity={} data={}",
                         x.identification ? std::to_string(static_cast<int>(*x.identification)) : "nil",
                         x.timestamp ? fmt::format("{},{},{}", x.timestamp->sizeBytes, x.timestamp->unitCode,
                                                   x.timestamp->ticks)
                                     : "-",
                         OrderOf(x.byteOrder), x.addressGranularity ? std::to_string(*x.addressGranularity) : "nil",
                         OrderOf(model.DataByteOrder()));
    for (char& c : shown) {
        if (c == '\n') c = ' ';  // as the checker shows it: "\n" for a line end
    }
    return shown;
}

struct Text {
    std::string name;
    std::string text;
};

// The dissector's reading of each text, in order, with the seconds it took.
std::vector<std::pair<std::string, double>> DissectorReadings(const std::vector<Text>& texts) {
    TempDir dir;
    std::string list;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string path = dir.File("t" + std::to_string(i) + ".a2l");
        test::WriteFile(path, texts[i].text);
        list += texts[i].name + "\t" + path + "\n";
    }
    test::WriteFile(dir.File("list"), list);
    test::WriteFile(dir.File("empty.pcap"), std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) +
                                                std::string(8, '\0') + std::string("\xFF\xFF\x00\x00\x01\x00\x00\x00", 8));
    TempDir home;
    const test::TsharkRun run = test::RunTshark(
        home, dir.File("empty.pcap"),
        {"-X", "lua_script:" TAMSEL_WIRESHARK_SOURCE "/tests/a2l_reader_check.lua", "-X",
         "lua_script1:" TAMSEL_WIRESHARK_SOURCE, "-X", "lua_script1:" + dir.File("list"), "-X",
         "lua_script1:" + dir.File("out")},
        false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::pair<std::string, double>> readings;
    std::istringstream out(test::ReadFile(dir.File("out")));
    std::string seconds, reading;
    while (std::getline(out, seconds) && std::getline(out, reading)) {
        std::string shown;
        for (std::size_t i = 0; i < reading.size(); ++i) {
            if (reading.compare(i, 2, "\\n") == 0) {
                shown += ' ';
                ++i;
            } else {
                shown += reading[i];
            }
        }
        readings.emplace_back(shown, std::stod(seconds.substr(9)));
    }
    return readings;
}

void ExpectSameReadings(const std::vector<Text>& texts) {
    const auto readings = DissectorReadings(texts);
    ASSERT_EQ(readings.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(readings[i].first, MonitorReading(texts[i].text, texts[i].name)) << texts[i].name;
    }
}

const char* const kMeasurement = "/begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 255";

TEST(DissectorA2lReader, RefusesWhatTheMonitorRefusesInTheSameWords) {
    std::string deep, deepInMeasurement = std::string(kMeasurement) + "\n";
    for (int i = 0; i < 100000; ++i) deep += "/begin GROUP\n";
    for (int i = 0; i < 100000; ++i) deepInMeasurement += "/begin IF_DATA\n";
    std::string noise;
    std::uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        noise += static_cast<char>(state >> 24);
    }
    const std::string m = kMeasurement;
    const std::vector<Text> texts = {
        {"cut.a2l", "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n" + m + "\n  ECU_ADDRESS 0x10\n"},
        {"fixed.a2l", "/begin PROJECT P \"\"\n/begin MODULE M \"\"\n/begin MEASUREMENT m \"\" UBYTE"},
        {"after.a2l", "/begin PROJECT P \"\"\n/begin MODULE M \"\"\n/end MODULE\n"},
        {"other_end.a2l", InModule(m + "\n/end CHARACTERISTIC")},
        {"skipped_end.a2l", InModule("/begin GROUP g \"\" /begin REF_MEASUREMENT a b\n/end GROUP /end REF_MEASUREMENT")},
        {"nothing_open.a2l", "/end PROJECT\n"},
        {"begin_string.a2l", InModule("/begin \"named\" /end")},
        {"no_project.a2l", "ASAP2_VERSION 1 71\n/begin HEADER \"\" /end HEADER\n"},
        {"empty.a2l", ""},
        {"name_for_string.a2l", InModule("/begin MEASUREMENT m long UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT")},
        {"datatype.a2l", InModule("/begin MEASUREMENT m \"\" UINT8 NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT")},
        {"word_for_number.a2l", InModule(m + "\nECU_ADDRESS here /end MEASUREMENT")},
        {"negative.a2l", InModule(m + " ECU_ADDRESS -4 /end MEASUREMENT")},
        {"hex_float.a2l", InModule(m + " ECU_ADDRESS 0x1p4 /end MEASUREMENT")},
        {"limit.a2l", InModule("/begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 low 1 /end MEASUREMENT")},
        {"limit_inf.a2l", InModule("/begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 inf 1 /end MEASUREMENT")},
        {"byte_order.a2l", InModule(m + " BYTE_ORDER SIDEWAYS /end MEASUREMENT")},
        {"matrix.a2l", InModule(m + " MATRIX_DIM /end MEASUREMENT")},
        {"matrix7.a2l", InModule(m + " MATRIX_DIM 1 2 3 4 5 6 7 /end MEASUREMENT")},
        {"shape.a2l", InModule("/begin CHARACTERISTIC c \"\" TABLE 0x10 L 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC")},
        {"conversion.a2l", InModule("/begin COMPU_METHOD cm \"\" LOG \"%d\" \"\" /end COMPU_METHOD")},
        {"coefficient.a2l", InModule("/begin COMPU_METHOD cm \"\" RAT_FUNC \"%d\" \"\" COEFFS 0 1 \"0\" 0 0 1 /end COMPU_METHOD")},
        {"layout.a2l", InModule("/begin RECORD_LAYOUT L FNC_VALUES 1 CHAR ROW_DIR DIRECT /end RECORD_LAYOUT")},
        {"reserved.a2l", InModule("/begin RECORD_LAYOUT L RESERVED 1 QUAD /end RECORD_LAYOUT")},
        {"pairs.a2l", InModule("/begin COMPU_VTAB v \"\" TAB_VERB 4000000000\n0 \"zero\"\n1 \"one\"\n/end COMPU_VTAB")},
        {"count.a2l", InModule("/begin COMPU_TAB t \"\" TAB_INTP 99999999999 /end COMPU_TAB")},
        {"address64.a2l", InModule(m + " ECU_ADDRESS 0x1FFFFFFFFFFFFFFFF /end MEASUREMENT")},
        {"address64d.a2l", InModule(m + " ECU_ADDRESS 18446744073709551616 /end MEASUREMENT")},
        {"array32.a2l", InModule(m + " ARRAY_SIZE 4294967296 /end MEASUREMENT")},
        {"string.a2l", InModule("/begin UNIT u \"long\n\n/end UNIT")},
        {"escape_at_end.a2l", InModule("/begin UNIT u \"long\\")},
        {"comment.a2l", InModule("/* where\nthe rest of the file is a comment")},
        {"long.a2l", InModule("/begin MEASUREMENT m \"\" " + std::string(300, 'X'))},
        {"deep.a2l", InModule(deep)},
        {"deep_in_measurement.a2l", InModule(deepInMeasurement)},
        {"noise.a2l", noise},
    };
    ExpectSameReadings(texts);
}

TEST(DissectorA2lReader, EveryCutOfARealFileReadsAsTheMonitorReadsIt) {
    const std::string whole = InModule(
        "/begin MOD_COMMON \"\" BYTE_ORDER MSB_FIRST /end MOD_COMMON\n"
        "/begin COMPU_METHOD cm \"\" LINEAR \"%6.2\" \"rpm\" COEFFS_LINEAR 0.25 0 /end COMPU_METHOD\n"
        "/begin COMPU_VTAB vt \"\" TAB_VERB 2 0 \"off\" 1 \"on\" DEFAULT_VALUE \"?\" /end COMPU_VTAB\n"
        "/* a comment */ /begin MEASUREMENT speed \"say \\\"rpm\\\" \"\"x\"\"\" UWORD cm 0 0 0 16000 // line\n"
        "  ECU_ADDRESS 0x1000 BIT_MASK 0xFFFF /begin IF_DATA XCP /begin DAQ_EVENT /end DAQ_EVENT /end IF_DATA\n"
        "/end MEASUREMENT\n"
        "/begin RECORD_LAYOUT L FNC_VALUES 1 UWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n"
        "/begin CHARACTERISTIC c \"\" VALUE 0x2000 L 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC\n"
        "/begin IF_DATA XCP /begin DAQ DYNAMIC 0 1 0 IDENTIFICATION_FIELD_TYPE_ABSOLUTE /end DAQ /end IF_DATA");
    std::vector<Text> texts;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) texts.push_back({"cut.a2l", whole.substr(0, cut)});
    ExpectSameReadings(texts);
}

TEST(DissectorA2lReader, ReadsSymbolsWarningsAndSettingsAsTheMonitorDoes) {
    const std::string types =
        "/begin COMPU_METHOD Volts \"\" LINEAR \"%4.2\" \"\" COEFFS_LINEAR 0.01 0 REF_UNIT V /end COMPU_METHOD\n"
        "/begin UNIT V \"volt\" \"V\" SI_UNIT /end UNIT\n"
        "/begin RECORD_LAYOUT U16 FNC_VALUES 1 UWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n"
        "/begin TYPEDEF_MEASUREMENT T_Volts \"\" UWORD Volts 0 0 0 655 /end TYPEDEF_MEASUREMENT\n"
        "/begin TYPEDEF_MEASUREMENT T_Byte \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 /end TYPEDEF_MEASUREMENT\n"
        "/begin TYPEDEF_CHARACTERISTIC T_Limit \"\" VALUE U16 0 NO_COMPU_METHOD 0 65535 /end TYPEDEF_CHARACTERISTIC\n"
        "/begin TYPEDEF_AXIS T_Axis \"\" NO_INPUT_QUANTITY U16 0 NO_COMPU_METHOD 8 0 100 /end TYPEDEF_AXIS\n"
        "/begin TYPEDEF_STRUCTURE Cell \"\" 4\n"
        "  /begin STRUCTURE_COMPONENT voltage T_Volts 0 /end STRUCTURE_COMPONENT\n"
        "  /begin STRUCTURE_COMPONENT state T_Byte 2 /end STRUCTURE_COMPONENT\n"
        "/end TYPEDEF_STRUCTURE\n"
        "/begin TYPEDEF_STRUCTURE Pack \"\" 32\n"
        "  /begin STRUCTURE_COMPONENT cells Cell 0 MATRIX_DIM 3 /end STRUCTURE_COMPONENT\n"
        "  /begin STRUCTURE_COMPONENT history T_Byte 12 MATRIX_DIM 4 /end STRUCTURE_COMPONENT\n"
        "  /begin STRUCTURE_COMPONENT limit T_Limit 16 /end STRUCTURE_COMPONENT\n"
        "  /begin STRUCTURE_COMPONENT axis T_Axis 18 /end STRUCTURE_COMPONENT\n"
        "  /begin STRUCTURE_COMPONENT gone T_Gone 20 /end STRUCTURE_COMPONENT\n"
        "/end TYPEDEF_STRUCTURE\n"
        "/begin TYPEDEF_STRUCTURE Loop \"\" 4 /begin STRUCTURE_COMPONENT self Loop 0 /end STRUCTURE_COMPONENT"
        " /end TYPEDEF_STRUCTURE\n"
        "/begin INSTANCE packs \"\" Pack 0x4000 ECU_ADDRESS_EXTENSION 2 MATRIX_DIM 2 /end INSTANCE\n"
        "/begin INSTANCE loop \"\" Loop 0x5000 /end INSTANCE\n";
    const std::string calibration =
        "/begin RECORD_LAYOUT Curve NO_AXIS_PTS_X 1 UBYTE AXIS_PTS_X 2 UWORD INDEX_INCR DIRECT FNC_VALUES 3 UBYTE "
        "COLUMN_DIR DIRECT RESERVED 4 LONG AXIS_RESCALE_X 5 UBYTE 3 INDEX_INCR DIRECT /end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT Map FNC_VALUES 1 SWORD COLUMN_DIR DIRECT FIX_NO_AXIS_PTS_X 4 FIX_NO_AXIS_PTS_Y 3"
        " /end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT NoValues NO_AXIS_PTS_X 1 UBYTE /end RECORD_LAYOUT\n"
        "/begin RECORD_LAYOUT Bytes FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT\n"
        "/begin CHARACTERISTIC curve \"\" CURVE 0x6000 Curve 0 NO_COMPU_METHOD 0 255\n"
        "  /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 8 0 255 /end AXIS_DESCR /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC map \"\" MAP 0x6100 Map 0 Missing 0 255 /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC block \"\" VAL_BLK 0x6200 Bytes 0 NO_COMPU_METHOD 0 255 MATRIX_DIM 2 3 /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC name \"\" ASCII 0x6300 Bytes 0 NO_COMPU_METHOD 0 255 NUMBER 10 /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC none \"\" VALUE 0x6400 NoValues 0 NO_COMPU_METHOD 0 255 /end CHARACTERISTIC\n"
        "/begin CHARACTERISTIC lost \"\" VALUE 0x6500 Nowhere 0 NO_COMPU_METHOD 0 255 /end CHARACTERISTIC\n";
    const std::string conversions =
        "/begin COMPU_METHOD lin \"\" LINEAR \"%d\" \"\" /end COMPU_METHOD\n"
        "/begin COMPU_METHOD rat \"\" RAT_FUNC \"%d\" \"\" /end COMPU_METHOD\n"
        "/begin COMPU_METHOD tab \"\" TAB_INTP \"%d\" \"\" COMPU_TAB_REF nowhere /end COMPU_METHOD\n"
        "/begin COMPU_METHOD verb \"\" TAB_VERB \"%d\" \"\" /end COMPU_METHOD\n"
        "/begin COMPU_METHOD form \"\" FORM \"%d\" \"\" /begin FORMULA \"X1*2\" /end FORMULA /end COMPU_METHOD\n"
        "/begin COMPU_METHOD stepped \"\" TAB_NOINTP \"%d\" \"\" COMPU_TAB_REF t /end COMPU_METHOD\n"
        "/begin COMPU_METHOD ranged \"\" TAB_VERB \"%d\" \"\" COMPU_TAB_REF r /end COMPU_METHOD\n"
        "/begin COMPU_TAB t \"\" TAB_NOINTP 2 0 0.5 10 1e1 DEFAULT_VALUE_NUMERIC -1 /end COMPU_TAB\n"
        "/begin COMPU_VTAB_RANGE r \"\" 2 0 9 \"low\" 10 99.5 \"high\" DEFAULT_VALUE \"none\" /end COMPU_VTAB_RANGE\n"
        "/begin MEASUREMENT a \"\" UBYTE lin 0 0 0 1 ECU_ADDRESS 1 /end MEASUREMENT\n"
        "/begin MEASUREMENT b \"\" SWORD rat 0 0 0 1 ECU_ADDRESS 2 BYTE_ORDER MSB_FIRST_MSW_LAST /end MEASUREMENT\n"
        "/begin MEASUREMENT c \"\" A_INT64 tab 0 0 0 1 ECU_ADDRESS 0xFFFFFFF8 /end MEASUREMENT\n"
        "/begin MEASUREMENT d \"\" FLOAT16_IEEE verb 0 0 0 1 MATRIX_DIM 2 2 ECU_ADDRESS 8 /end MEASUREMENT\n"
        "/begin MEASUREMENT e \"\" FLOAT64_IEEE form 0 0 0 1 ECU_ADDRESS 16 PHYS_UNIT \"x\" /end MEASUREMENT\n"
        "/begin MEASUREMENT f \"\" ULONG stepped 0 0 0 1 ECU_ADDRESS 24 /end MEASUREMENT\n"
        "/begin MEASUREMENT g \"\" SLONG ranged 0 0 0 1 ECU_ADDRESS 28 /end MEASUREMENT\n"
        "/begin MEASUREMENT h \"\" UBYTE undefined 0 0 0 1 /end MEASUREMENT\n"
        "/begin MEASUREMENT huge \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 MATRIX_DIM 65536 65536 2 /end MEASUREMENT\n";
    std::string manyWarnings;
    for (int i = 0; i < 130; ++i) {
        manyWarnings += "/begin MEASUREMENT w" + std::to_string(i) + " \"\" UBYTE nothing 0 0 0 1 /end MEASUREMENT\n";
    }
    const std::string ifData =
        "/begin MOD_COMMON \"\" BYTE_ORDER MSB_LAST BYTE_ORDER MSB_FIRST /end MOD_COMMON\n"
        "/begin IF_DATA CANAPE 1 2 3 /end IF_DATA\n"
        "/begin IF_DATA XCPplus 0x0104\n"
        "  /begin PROTOCOL_LAYER 0x0104 1 2 3 4 5 6 7 8 256 BYTE_ORDER_MSB_FIRST ADDRESS_GRANULARITY_WORD"
        " /end PROTOCOL_LAYER\n"
        "  /begin XCP_ON_UDP_IP 0x0104 5555 /begin DAQ STATIC 0 2 3 IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD_ALIGNED\n"
        "    /begin TIMESTAMP_SUPPORTED 100 SIZE_DWORD UNIT_100US TIMESTAMP_FIXED /end TIMESTAMP_SUPPORTED /end DAQ"
        " /end XCP_ON_UDP_IP\n"
        "/end IF_DATA\n";
    std::string include = InModule(
        "/include \"elsewhere.a2l\"\n/begin MEASUREMENT after \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 3 "
        "/end MEASUREMENT");
    const std::string fixtures = TAMSEL_A2L_FIXTURES;
    const std::vector<Text> texts = {
        {"types.a2l", InModule(types)},
        {"calibration.a2l", InModule(calibration)},
        {"conversions.a2l", InModule(conversions)},
        {"warnings.a2l", InModule(manyWarnings)},
        {"if_data.a2l", InModule(ifData)},
        {"the uploaded A2L", include},
        {"engine.a2l", test::ReadFile(fixtures + "/engine.a2l")},
        {"engine_conversions.a2l", InModule(test::ReadFile(fixtures + "/engine_conversions.a2l"))},
        {"bom.a2l", "\xEF\xBB\xBF" + InModule(kMeasurement + std::string(" /end MEASUREMENT"))},
        {"utf16le.a2l", std::string("\xFF\xFE", 2) + [] {
             std::string wide;
             for (char c : InModule("/begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 PHYS_UNIT \"C\" "
                                    "/end MEASUREMENT")) {
                 wide += c;
                 wide += '\0';
             }
             return wide;
         }()},
    };
    ExpectSameReadings(texts);
}

}  // namespace
}  // namespace tamsel::tools

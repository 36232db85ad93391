// Files the parser must refuse, each with the one error that says where and
// what: cut short, unbalanced, wrong types, huge counts and sizes, nesting too
// deep, include cycles. None may crash or hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "a2l_texts.h"
#include "decoder/a2l/parser.h"

namespace tamsel::tools::a2l {
namespace {

using test::InModule;
using test::MemoryIncludes;

std::string ErrorOf(const ParseResult& result) {
    if (result.Ok()) return "(read, no error)";
    return result.error ? result.error->Text() : "(refused without an error)";
}

struct Case {
    const char* what;
    std::string text;  // the whole file
    const char* error;
};

const char* const kMeasurement = "/begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 255";

TEST(A2lMalformed, EachIsRefusedWithWhereAndWhat) {
    const std::string cut = "ASAP2_VERSION 1 71\n/begin PROJECT P \"\"\n/begin MODULE M \"\"\n" +
                            std::string(kMeasurement) + "\n  ECU_ADDRESS 0x10\n";
    const std::vector<Case> cases = {
        {"cut short inside a block", cut, "test.a2l:6: the file ends inside /begin MEASUREMENT (line 4)"},
        {"cut short inside the fixed parameters",
         "/begin PROJECT P \"\"\n/begin MODULE M \"\"\n/begin MEASUREMENT m \"\" UBYTE",
         "test.a2l:3: MEASUREMENT m: Conversion needs a name, not the end of the file"},
        {"cut short after the last block", "/begin PROJECT P \"\"\n/begin MODULE M \"\"\n/end MODULE\n",
         "test.a2l:4: the file ends inside /begin PROJECT (line 1)"},
        {"an /end that closes another block", InModule(std::string(kMeasurement) + "\n/end CHARACTERISTIC"),
         "test.a2l:5: /end CHARACTERISTIC where /begin MEASUREMENT (line 4) is open"},
        {"an /end in a skipped block that closes another",
         InModule("/begin GROUP g \"\" /begin REF_MEASUREMENT a b\n/end GROUP /end REF_MEASUREMENT"),
         "test.a2l:5: /end GROUP where /begin REF_MEASUREMENT (line 4) is open"},
        {"an /end with nothing open", "/end PROJECT\n", "test.a2l:1: /end PROJECT with no /begin open"},
        {"a /begin without a name", InModule("/begin \"named\" /end"), "test.a2l:4: /begin needs a block name, not a string"},
        {"no PROJECT at all", "ASAP2_VERSION 1 71\n/begin HEADER \"\" /end HEADER\n",
         "test.a2l:3: no /begin PROJECT: this is not an A2L file"},
        {"a name where a string goes", InModule("/begin MEASUREMENT m long UBYTE NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT"),
         "test.a2l:4: MEASUREMENT m: LongIdentifier needs a string, not 'long'"},
        {"a datatype that is none", InModule("/begin MEASUREMENT m \"\" UINT8 NO_COMPU_METHOD 0 0 0 1 /end MEASUREMENT"),
         "test.a2l:4: MEASUREMENT m: Datatype needs a datatype (UBYTE ... FLOAT64_IEEE), not 'UINT8'"},
        {"a word where a number goes", InModule(std::string(kMeasurement) + "\nECU_ADDRESS here /end MEASUREMENT"),
         "test.a2l:5: MEASUREMENT m: ECU_ADDRESS needs a whole number of 0 or more, not 'here'"},
        {"a negative address", InModule(std::string(kMeasurement) + " ECU_ADDRESS -4 /end MEASUREMENT"),
         "test.a2l:4: MEASUREMENT m: ECU_ADDRESS needs a whole number of 0 or more, not '-4'"},
        {"a limit that is no number", InModule("/begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 low 1 /end MEASUREMENT"),
         "test.a2l:4: MEASUREMENT m: LowerLimit needs a number, not 'low'"},
        {"a byte order that is none", InModule(std::string(kMeasurement) + " BYTE_ORDER SIDEWAYS /end MEASUREMENT"),
         "test.a2l:4: MEASUREMENT m: BYTE_ORDER needs MSB_LAST, MSB_FIRST, LITTLE_ENDIAN, BIG_ENDIAN, "
         "MSB_FIRST_MSW_LAST or MSB_LAST_MSW_FIRST, not 'SIDEWAYS'"},
        {"MATRIX_DIM without a number", InModule(std::string(kMeasurement) + " MATRIX_DIM /end MEASUREMENT"),
         "test.a2l:4: MEASUREMENT m: MATRIX_DIM needs at least one dimension, not '/end'"},
        {"a characteristic type that is none",
         InModule("/begin CHARACTERISTIC c \"\" TABLE 0x10 L 0 NO_COMPU_METHOD 0 1 /end CHARACTERISTIC"),
         "test.a2l:4: CHARACTERISTIC c: Type needs VALUE, CURVE, MAP, CUBOID, CUBE_4, CUBE_5, VAL_BLK or ASCII, not 'TABLE'"},
        {"a conversion type that is none", InModule("/begin COMPU_METHOD cm \"\" LOG \"%d\" \"\" /end COMPU_METHOD"),
         "test.a2l:4: COMPU_METHOD cm: ConversionType needs IDENTICAL, FORM, LINEAR, RAT_FUNC, TAB_INTP, TAB_NOINTP or "
         "TAB_VERB, not 'LOG'"},
        {"a coefficient that is a string",
         InModule("/begin COMPU_METHOD cm \"\" RAT_FUNC \"%d\" \"\" COEFFS 0 1 \"0\" 0 0 1 /end COMPU_METHOD"),
         "test.a2l:4: COMPU_METHOD cm: COEFFS c needs a number, not a string"},
        {"a record layout part with a wrong datatype",
         InModule("/begin RECORD_LAYOUT L FNC_VALUES 1 CHAR ROW_DIR DIRECT /end RECORD_LAYOUT"),
         "test.a2l:4: RECORD_LAYOUT L: FNC_VALUES Datatype needs a datatype (UBYTE ... FLOAT64_IEEE), not 'CHAR'"},
        {"a table that holds fewer pairs than it says",
         InModule("/begin COMPU_VTAB v \"\" TAB_VERB 4000000000\n0 \"zero\"\n1 \"one\"\n/end COMPU_VTAB"),
         "test.a2l:7: COMPU_VTAB v: InVal needs a number, not '/end'"},
        {"a count past 32 bits", InModule("/begin COMPU_TAB t \"\" TAB_INTP 99999999999 /end COMPU_TAB"),
         "test.a2l:4: COMPU_TAB t: NumberValuePairs needs a whole number from 0 to 4294967295, not '99999999999'"},
        {"an address past 64 bits", InModule(std::string(kMeasurement) + " ECU_ADDRESS 0x1FFFFFFFFFFFFFFFF /end MEASUREMENT"),
         "test.a2l:4: MEASUREMENT m: ECU_ADDRESS needs a whole number of 0 or more, not '0x1FFFFFFFFFFFFFFFF'"},
        {"an array past 32 bits", InModule(std::string(kMeasurement) + " ARRAY_SIZE 4294967296 /end MEASUREMENT"),
         "test.a2l:4: MEASUREMENT m: ARRAY_SIZE needs a whole number from 0 to 4294967295, not '4294967296'"},
        {"a string never closed", InModule("/begin UNIT u \"long\n\n/end UNIT"),
         "test.a2l:4: a string that is never closed"},
        {"a comment never closed", InModule("/* where\nthe rest of the file is a comment"),
         "test.a2l:4: a comment (/*) that is never closed"},
        {"a name as long as the line, shown short", InModule("/begin MEASUREMENT m \"\" " + std::string(300, 'X')),
         "test.a2l:4: MEASUREMENT m: Datatype needs a datatype (UBYTE ... FLOAT64_IEEE), not "
         "'XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX...'"},
    };
    for (const Case& c : cases) {
        const ParseResult result = ParseA2lText(c.text, "test.a2l", nullptr);
        EXPECT_EQ(ErrorOf(result), c.error) << c.what;
    }
}

TEST(A2lMalformed, NestingDeeperThanTheBoundIsRefusedWhereItGoesTooDeep) {
    // PROJECT and MODULE are two levels: of blocks nested in the module from
    // line 4 on, the 63rd is one too many; in a MEASUREMENT on line 4, its
    // 62nd nested IF_DATA (from line 5 on).
    std::string groups;
    for (int i = 0; i < 100000; ++i) groups += "/begin GROUP\n";
    std::string inMeasurement = std::string(kMeasurement) + "\n";
    for (int i = 0; i < 100000; ++i) inMeasurement += "/begin IF_DATA\n";
    for (const std::string& body : {groups, inMeasurement}) {
        EXPECT_EQ(ErrorOf(test::ParseModule(body)), "test.a2l:66: blocks nested deeper than 64 levels");
    }
}

TEST(A2lMalformed, EveryCutOfARealFileIsRefusedAtOrBeforeTheCut) {
    const std::string whole = InModule(
        "/begin MOD_COMMON \"\" BYTE_ORDER MSB_FIRST /end MOD_COMMON\n"
        "/begin COMPU_METHOD cm \"\" LINEAR \"%6.2\" \"rpm\" COEFFS_LINEAR 0.25 0 /end COMPU_METHOD\n"
        "/begin COMPU_VTAB vt \"\" TAB_VERB 2 0 \"off\" 1 \"on\" DEFAULT_VALUE \"?\" /end COMPU_VTAB\n"
        "/* a comment */ /begin MEASUREMENT speed \"say \\\"rpm\\\"\" UWORD cm 0 0 0 16000\n"
        "  ECU_ADDRESS 0x1000 BIT_MASK 0xFFFF /begin IF_DATA XCP /begin DAQ_EVENT /end DAQ_EVENT /end IF_DATA\n"
        "/end MEASUREMENT\n"
        "/begin RECORD_LAYOUT L FNC_VALUES 1 UWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n"
        "/begin CHARACTERISTIC c \"\" VALUE 0x2000 L 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC\n"
        "/begin IF_DATA XCP /begin DAQ DYNAMIC 0 1 0 IDENTIFICATION_FIELD_TYPE_ABSOLUTE /end DAQ /end IF_DATA");
    ASSERT_TRUE(ParseA2lText(whole, "test.a2l", nullptr).Ok());
    const std::size_t lastEnd = whole.rfind("PROJECT") + std::string("PROJECT").size();
    for (std::size_t cut = 0; cut < lastEnd; ++cut) {
        const std::string part = whole.substr(0, cut);
        const ParseResult result = ParseA2lText(part, "test.a2l", nullptr);
        ASSERT_FALSE(result.Ok()) << "cut at " << cut;
        ASSERT_TRUE(result.error) << "cut at " << cut;
        const int linesInPart = 1 + static_cast<int>(std::count(part.begin(), part.end(), '\n'));
        EXPECT_GE(result.error->line, 1u) << "cut at " << cut;
        EXPECT_LE(result.error->line, static_cast<unsigned>(linesInPart)) << "cut at " << cut << ": " << ErrorOf(result);
        EXPECT_EQ(result.error->file, "test.a2l");
    }
}

TEST(A2lMalformed, IncludeCyclesAndDepthAreRefusedAtTheLineThatWouldCloseThem) {
    MemoryIncludes includes;
    includes.files["a.a2l"] = "/include \"b.a2l\"\n";
    includes.files["b.a2l"] = "\n/include a.a2l\n";
    const std::string top = InModule("/include \"a.a2l\"");
    ParseResult result = ParseA2lText(top, "a.a2l", &includes);
    // The top text is a.a2l too: its include of itself closes the cycle at once.
    EXPECT_EQ(ErrorOf(result), "a.a2l:4: /include \"a.a2l\" includes a file that is being read already: "
                               "a.a2l -> a.a2l");

    result = ParseA2lText(top, "top.a2l", &includes);
    EXPECT_EQ(ErrorOf(result), "b.a2l:2: /include \"a.a2l\" includes a file that is being read already: "
                               "top.a2l -> a.a2l -> b.a2l -> a.a2l");

    // A chain: each file includes the next, past the depth bound.
    MemoryIncludes chain;
    for (int i = 1; i <= 20; ++i) {
        chain.files["f" + std::to_string(i)] = "/include f" + std::to_string(i + 1) + "\n";
    }
    result = ParseA2lText(InModule("/include f1"), "top.a2l", &chain);
    EXPECT_EQ(ErrorOf(result), "f7:1: /include \"f8\" nests files deeper than 8 levels");

    // The same file included again and again (not a cycle) stops at the count.
    MemoryIncludes again;
    again.files["twice"] = "/include once\n/include once\n";
    again.files["once"] = "/* nothing */";
    std::string many;
    for (int i = 0; i < 200; ++i) many += "/include twice\n";
    result = ParseA2lText(InModule(many), "top.a2l", &again);
    EXPECT_EQ(ErrorOf(result), "twice:1: /include \"once\": more than 256 files included in all");
    EXPECT_EQ(again.reads, 256);
}

TEST(A2lMalformed, AnIncludedFileTooLargeForWhatIsLeftIsRefused) {
    MemoryIncludes includes;
    includes.files["big.a2l"] = std::string(5000, ' ');
    ParseLimits limits;
    limits.mostBytes = 4096;
    const ParseResult result = ParseA2lText(InModule("/include \"big.a2l\""), "top.a2l", &includes, limits);
    EXPECT_EQ(ErrorOf(result), "top.a2l:4: /include \"big.a2l\": it is too large");
}

TEST(A2lMalformed, ATextOfAnyBytesIsReadOrRefusedNeverCrashes) {
    // Bytes that mean nothing: no PROJECT is found, whatever else they hold.
    std::string noise;
    std::uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        noise += static_cast<char>(state >> 24);
    }
    const ParseResult result = ParseA2lText(noise, "noise.a2l", nullptr);
    EXPECT_FALSE(result.Ok());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->file, "noise.a2l");
}

}  // namespace
}  // namespace tamsel::tools::a2l

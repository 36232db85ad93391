// Values from bytes, as tables: every datatype in every byte order, BIT_MASK,
// every COMPU_METHOD, arrays and ASCII.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "a2l_texts.h"
#include "decoder/a2l/value_reader.h"

namespace tamsel::tools::a2l {
namespace {

std::string Shown(const Number& number) {
    switch (number.kind) {
        case Number::Kind::Unsigned: return "u" + std::to_string(number.unsignedValue);
        case Number::Kind::Signed: return "s" + std::to_string(number.signedValue);
        case Number::Kind::Real: {
            char text[40];
            std::snprintf(text, sizeof text, "r%.17g", number.realValue);
            return text;
        }
    }
    return "?";
}

struct RawCase {
    DataType type;
    ByteOrder order;
    std::vector<std::uint8_t> bytes;
    const char* value;
};

constexpr auto LE = ByteOrder::LittleEndian;
constexpr auto BE = ByteOrder::BigEndian;
constexpr auto FirstLast = ByteOrder::MsbFirstMswLast;
constexpr auto LastFirst = ByteOrder::MsbLastMswFirst;

TEST(A2lValues, EveryDatatypeInEveryByteOrder) {
    const std::vector<RawCase> cases = {
        {DataType::UByte, BE, {0xFE}, "u254"},
        {DataType::SByte, LE, {0xFE}, "s-2"},
        {DataType::SByte, BE, {0x7F}, "s127"},
        {DataType::UWord, LE, {0x34, 0x12}, "u4660"},
        {DataType::UWord, BE, {0x12, 0x34}, "u4660"},
        // In a single word the mixed orders are its byte order.
        {DataType::UWord, FirstLast, {0x12, 0x34}, "u4660"},
        {DataType::UWord, LastFirst, {0x34, 0x12}, "u4660"},
        {DataType::SWord, BE, {0xFF, 0xFE}, "s-2"},
        {DataType::SWord, LE, {0x00, 0x80}, "s-32768"},
        {DataType::ULong, LE, {0x44, 0x33, 0x22, 0x11}, "u287454020"},
        {DataType::ULong, BE, {0x11, 0x22, 0x33, 0x44}, "u287454020"},
        // 0x11223344: the words swapped, each word's bytes most significant first.
        {DataType::ULong, FirstLast, {0x33, 0x44, 0x11, 0x22}, "u287454020"},
        {DataType::ULong, LastFirst, {0x22, 0x11, 0x44, 0x33}, "u287454020"},
        {DataType::SLong, BE, {0x80, 0x00, 0x00, 0x00}, "s-2147483648"},
        {DataType::SLong, LE, {0xFF, 0xFF, 0xFF, 0xFF}, "s-1"},
        {DataType::UInt64, BE, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, "u18446744073709551614"},
        {DataType::UInt64, LE, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, "u72623859790382856"},
        {DataType::UInt64, FirstLast, {0x07, 0x08, 0x05, 0x06, 0x03, 0x04, 0x01, 0x02}, "u72623859790382856"},
        {DataType::Int64, LE, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, "s-9223372036854775808"},
        {DataType::Int64, BE, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x85}, "s-123"},
        {DataType::Float16, BE, {0x3C, 0x00}, "r1"},
        {DataType::Float16, LE, {0x00, 0xC0}, "r-2"},
        {DataType::Float16, BE, {0x00, 0x01}, "r5.9604644775390625e-08"},  // the smallest subnormal
        {DataType::Float16, BE, {0x7B, 0xFF}, "r65504"},                    // the largest
        {DataType::Float16, BE, {0x7C, 0x00}, "rinf"},
        {DataType::Float32, BE, {0x3F, 0xC0, 0x00, 0x00}, "r1.5"},
        {DataType::Float32, LE, {0x00, 0x00, 0xC0, 0xBF}, "r-1.5"},
        {DataType::Float32, FirstLast, {0x00, 0x00, 0x3F, 0xC0}, "r1.5"},
        {DataType::Float64, LE, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0xBF}, "r-0.10000000000000001"},
        {DataType::Float64, BE, {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}, "r3.1415926535897931"},
    };
    for (const RawCase& c : cases) {
        ASSERT_EQ(c.bytes.size(), SizeOf(c.type)) << NameOf(c.type);
        EXPECT_EQ(Shown(RawNumber(c.type, c.bytes.data(), c.order)), c.value)
            << NameOf(c.type) << " in order " << static_cast<int>(c.order);
    }
}

struct MaskCase {
    DataType type;
    std::uint64_t mask;
    std::vector<std::uint8_t> bytes;  // little-endian
    const char* value;
};

TEST(A2lValues, BitMaskMasksThenShiftsByItsLowestBit) {
    const std::vector<MaskCase> cases = {
        {DataType::UByte, 0x0E, {0xAB}, "u5"},  // 1010 1011 & 0000 1110 = 1010 >> 1
        {DataType::UByte, 0x01, {0xAB}, "u1"},
        {DataType::UByte, 0x80, {0x7F}, "u0"},
        {DataType::UWord, 0xFF00, {0xAB, 0x12}, "u18"},
        {DataType::ULong, 0x80000000, {0x00, 0x00, 0x00, 0x80}, "u1"},
        {DataType::UInt64, 0xF000000000000000, {0, 0, 0, 0, 0, 0, 0, 0xA0}, "u10"},
        // A signed field takes its sign from the mask's highest bit.
        {DataType::SByte, 0x70, {0x70}, "s-1"},
        {DataType::SByte, 0x70, {0x30}, "s3"},
        {DataType::SWord, 0x0FF0, {0x00, 0x08}, "s-128"},
        // A mask over the whole type keeps the value as it is.
        {DataType::SWord, 0xFFFF, {0xFE, 0xFF}, "s-2"},
        {DataType::Int64, 0xFFFFFFFFFFFFFFFF, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "s-2"},
        // Bits beyond the type are none of its bits.
        {DataType::UByte, 0x100, {0xFF}, "u0"},
        {DataType::UByte, 0x180, {0xFF}, "u1"},
        {DataType::UByte, 0, {0xFF}, "u0"},
        // A float has no bits to mask.
        {DataType::Float32, 0xFF, {0x00, 0x00, 0xC0, 0x3F}, "r1.5"},
    };
    for (const MaskCase& c : cases) {
        const Number raw = RawNumber(c.type, c.bytes.data(), ByteOrder::LittleEndian);
        EXPECT_EQ(Shown(Masked(c.type, raw, c.mask)), c.value) << NameOf(c.type) << " mask " << c.mask;
    }
}

// A measurement of `type` at 0x100 with the COMPU_METHOD `method` (and the
// tables in `tables`), its limits `limits`; its value from the raw bytes.
struct ConversionCase {
    const char* what;
    const char* method;  // COMPU_METHOD CM's ConversionType and optional part
    const char* tables;
    const char* type;
    const char* limits;
    std::vector<std::uint8_t> bytes;  // big-endian
    const char* physical;             // "none": no value
    const char* text;                 // "none": no text
};

std::string ValueOf(const ConversionCase& c, std::string* warnings) {
    const std::string body = std::string("/begin COMPU_METHOD CM \"\" ") + c.method + " /end COMPU_METHOD\n" + c.tables +
                             "\n/begin MEASUREMENT m \"\" " + c.type + " CM 0 0 " + c.limits +
                             " ECU_ADDRESS 0x100 /end MEASUREMENT";
    const ParseResult result = test::ParseModule(body);
    if (!result.Ok()) return "refused: " + result.error->Text();
    *warnings = test::WarningsOf(result);
    SymbolValue value;
    const Symbol& symbol = *result.model->Find("m");
    if (!ReadValue(symbol, c.bytes.data(), c.bytes.size(), ByteOrder::BigEndian, &value)) return "not read";
    if (value.elements.size() != 1) return "elements: " + std::to_string(value.elements.size());
    const ElementValue& element = value.elements[0];
    std::string shown = element.physical ? Shown(*element.physical) : "none";
    shown += " ";
    shown += element.text ? std::string(*element.text) : "none";
    if (value.unscaled) shown += " unscaled";
    return shown;
}

TEST(A2lValues, EveryConversion) {
    const char* const kThrottle = "/begin COMPU_TAB T \"\" TAB_INTP 3 0 0.0 100 50.0 200 100.0 /end COMPU_TAB";
    const char* const kThrottleDefault =
        "/begin COMPU_TAB T \"\" TAB_INTP 3 200 100.0 0 0.0 100 50.0 DEFAULT_VALUE_NUMERIC -1 /end COMPU_TAB";
    const char* const kSteps = "/begin COMPU_TAB T \"\" TAB_NOINTP 3 1 10 4 40 8 80 /end COMPU_TAB";
    const char* const kGears =
        "/begin COMPU_VTAB V \"\" TAB_VERB 3 -1 \"Reverse\" 0 \"Neutral\" 1 \"First\" DEFAULT_VALUE \"Forward\" "
        "/end COMPU_VTAB";
    const char* const kGearsNoDefault = "/begin COMPU_VTAB V \"\" TAB_VERB 2 0 \"off\" 1 \"on\" /end COMPU_VTAB";
    const char* const kBands =
        "/begin COMPU_VTAB_RANGE V \"\" 2 0 9 \"low\" 10 19 \"mid\" DEFAULT_VALUE \"high\" /end COMPU_VTAB_RANGE";
    const char* const kRealBands = "/begin COMPU_VTAB_RANGE V \"\" 2 0 1 \"a\" 1 2 \"b\" /end COMPU_VTAB_RANGE";
    const std::vector<ConversionCase> cases = {
        {"IDENTICAL keeps the exact integer", "IDENTICAL \"%d\" \"\"", "", "ULONG", "0 1e10", {0xFF, 0xFF, 0xFF, 0xFF},
         "u4294967295", "none"},
        {"LINEAR", "LINEAR \"%6.2\" \"rpm\" COEFFS_LINEAR 0.25 0", "", "UWORD", "0 16383.75", {0x12, 0xCE},
         "r1203.5", "none"},
        {"LINEAR with an offset", "LINEAR \"%6.2\" \"\" COEFFS_LINEAR -1.5 10", "", "SBYTE", "-1000 1000", {0xFC},
         "r16", "none"},
        // RAT_FUNC gives the raw value from the physical one: raw = p + 40.
        {"RAT_FUNC with an offset", "RAT_FUNC \"%5.1\" \"\" COEFFS 0 1 40 0 0 1", "", "UBYTE", "-40 215", {100}, "r60",
         "none"},
        {"RAT_FUNC as a factor", "RAT_FUNC \"%5.1\" \"\" COEFFS 0 4 0 0 0 1", "", "UWORD", "0 100", {0, 10}, "r2.5",
         "none"},
        {"RAT_FUNC as a quotient", "RAT_FUNC \"%5.1\" \"\" COEFFS 0 0 1 0 1 0", "", "UBYTE", "0 1", {4}, "r0.25",
         "none"},
        // raw = p²: the root within the limits.
        {"RAT_FUNC quadratic, positive limits", "RAT_FUNC \"%5.1\" \"\" COEFFS 1 0 0 0 0 1", "", "UBYTE", "0 10", {9},
         "r3", "none"},
        {"RAT_FUNC quadratic, negative limits", "RAT_FUNC \"%5.1\" \"\" COEFFS 1 0 0 0 0 1", "", "UBYTE", "-10 0", {9},
         "r-3", "none"},
        {"RAT_FUNC quadratic without a real root", "RAT_FUNC \"%5.1\" \"\" COEFFS 1 0 10 0 0 1", "", "UBYTE", "0 10",
         {9}, "none", "none"},
        {"RAT_FUNC that no physical value gives", "RAT_FUNC \"%5.1\" \"\" COEFFS 0 0 5 0 0 1", "", "UBYTE", "0 10", {3},
         "none", "none"},
        {"TAB_INTP between points", "TAB_INTP \"%5.1\" \"%\" COMPU_TAB_REF T", kThrottle, "UBYTE", "0 100", {150},
         "r75", "none"},
        {"TAB_INTP at a point", "TAB_INTP \"%5.1\" \"%\" COMPU_TAB_REF T", kThrottle, "UBYTE", "0 100", {100}, "r50",
         "none"},
        {"TAB_INTP past its end holds the last", "TAB_INTP \"%5.1\" \"%\" COMPU_TAB_REF T", kThrottle, "UBYTE",
         "0 100", {250}, "r100", "none"},
        {"TAB_INTP, points in any order", "TAB_INTP \"%5.1\" \"%\" COMPU_TAB_REF T", kThrottleDefault, "UBYTE",
         "0 100", {50}, "r25", "none"},
        {"TAB_INTP past its end with a default", "TAB_INTP \"%5.1\" \"%\" COMPU_TAB_REF T", kThrottleDefault, "UBYTE",
         "0 100", {250}, "r-1", "none"},
        {"TAB_NOINTP at a point", "TAB_NOINTP \"%5.1\" \"\" COMPU_TAB_REF T", kSteps, "UBYTE", "0 100", {4}, "r40",
         "none"},
        {"TAB_NOINTP takes the nearer point", "TAB_NOINTP \"%5.1\" \"\" COMPU_TAB_REF T", kSteps, "UBYTE", "0 100",
         {7}, "r80", "none"},
        {"TAB_NOINTP takes the lower of two as near", "TAB_NOINTP \"%5.1\" \"\" COMPU_TAB_REF T", kSteps, "UBYTE",
         "0 100", {6}, "r40", "none"},
        {"TAB_NOINTP before its start holds the first", "TAB_NOINTP \"%5.1\" \"\" COMPU_TAB_REF T", kSteps, "UBYTE",
         "0 100", {0}, "r10", "none"},
        {"TAB_VERB", "TAB_VERB \"%d\" \"\" COMPU_TAB_REF V", kGears, "SBYTE", "-1 6", {0xFF}, "s-1", "Reverse"},
        {"TAB_VERB with its default", "TAB_VERB \"%d\" \"\" COMPU_TAB_REF V", kGears, "SBYTE", "-1 6", {4}, "s4",
         "Forward"},
        {"TAB_VERB without a default", "TAB_VERB \"%d\" \"\" COMPU_TAB_REF V", kGearsNoDefault, "UBYTE", "0 1", {2},
         "u2", "none"},
        {"TAB_VERB range, its highest value in", "TAB_VERB \"%d\" \"\" COMPU_TAB_REF V", kBands, "UBYTE", "0 255",
         {9}, "u9", "low"},
        {"TAB_VERB range, the next", "TAB_VERB \"%d\" \"\" COMPU_TAB_REF V", kBands, "UBYTE", "0 255", {10}, "u10",
         "mid"},
        {"TAB_VERB range, its default", "TAB_VERB \"%d\" \"\" COMPU_TAB_REF V", kBands, "UBYTE", "0 255", {25},
         "u25", "high"},
        // For a real number a range ends before its highest value.
        {"TAB_VERB range of reals", "TAB_VERB \"%d\" \"\" COMPU_TAB_REF V", kRealBands, "FLOAT32_IEEE", "0 2",
         {0x3F, 0x80, 0x00, 0x00}, "r1", "b"},
        {"FORM is not computed", "FORM \"%d\" \"\" /begin FORMULA \"X1*2\" /end FORMULA", "", "UBYTE", "0 255", {21},
         "u21", "none unscaled"},
        {"TAB_INTP whose table is missing", "TAB_INTP \"%d\" \"\" COMPU_TAB_REF Nowhere", "", "UBYTE", "0 255", {21},
         "u21", "none unscaled"},
    };
    for (const ConversionCase& c : cases) {
        std::string warnings;
        EXPECT_EQ(ValueOf(c, &warnings), std::string(c.physical) + " " + c.text) << c.what << "\n" << warnings;
    }
}

TEST(A2lValues, WhatCannotBeScaledSaysSoOnce) {
    std::string warnings;
    ValueOf({"", "TAB_INTP \"%d\" \"\" COMPU_TAB_REF Nowhere", "", "UBYTE", "0 255", {21}, "", ""}, &warnings);
    EXPECT_EQ(warnings, "test.a2l:4: COMPU_METHOD CM: TAB_INTP without a COMPU_TAB (COMPU_TAB_REF Nowhere is not "
                        "defined); its values are shown unscaled\n");
    ValueOf({"", "FORM \"%d\" \"\"", "", "UBYTE", "0 255", {21}, "", ""}, &warnings);
    EXPECT_EQ(warnings, "test.a2l:4: COMPU_METHOD CM: FORM formulas are not computed; its values are shown unscaled\n");
}

const char* const kArrays =
    "/begin MOD_COMMON \"\" BYTE_ORDER MSB_FIRST /end MOD_COMMON\n"
    "/begin COMPU_METHOD Tenths \"\" LINEAR \"%6.1\" \"degC\" COEFFS_LINEAR 0.1 0 /end COMPU_METHOD\n"
    "/begin COMPU_METHOD OnOff \"\" TAB_VERB \"%d\" \"\" COMPU_TAB_REF V /end COMPU_METHOD\n"
    "/begin COMPU_VTAB V \"\" TAB_VERB 2 0 \"off\" 1 \"on\" /end COMPU_VTAB\n"
    "/begin MEASUREMENT Temps \"\" SWORD Tenths 0 0 -50 1000 ARRAY_SIZE 3 ECU_ADDRESS 0x100 /end MEASUREMENT\n"
    "/begin MEASUREMENT Flags \"\" UBYTE OnOff 0 0 0 1 MATRIX_DIM 2 2 1 ECU_ADDRESS 0x200 BIT_MASK 0x02 /end MEASUREMENT\n"
    "/begin MEASUREMENT Timer \"\" ULONG NO_COMPU_METHOD 0 0 0 1e10 ECU_ADDRESS 0x300 BYTE_ORDER MSB_LAST /end MEASUREMENT\n"
    "/begin RECORD_LAYOUT Text FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT\n"
    "/begin RECORD_LAYOUT Curve AXIS_PTS_X 1 UBYTE INDEX_INCR DIRECT FNC_VALUES 2 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT\n"
    "/begin CHARACTERISTIC Name \"\" ASCII 0x400 Text 0 NO_COMPU_METHOD 0 255 NUMBER 8 /end CHARACTERISTIC\n"
    "/begin CHARACTERISTIC Curve \"\" CURVE 0x500 Curve 0 NO_COMPU_METHOD 0 255\n"
    "  /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 2 0 255 /end AXIS_DESCR /end CHARACTERISTIC";

TEST(A2lValues, AnArrayHasAValuePerElementInTheOrderOfMemory) {
    const ParseResult result = test::ParseModule(kArrays);
    ASSERT_TRUE(result.Ok()) << result.error->Text();
    const Model& model = *result.model;
    SymbolValue value;
    const std::vector<std::uint8_t> temps = {0x00, 0xFA, 0xFF, 0xF6, 0x03, 0xE8};
    ASSERT_TRUE(ReadValue(*model.Find("Temps"), temps.data(), temps.size(), ByteOrder::BigEndian, &value));
    ASSERT_EQ(value.elements.size(), 3u);
    EXPECT_EQ(Shown(*value.elements[0].physical), "r25");
    EXPECT_EQ(Shown(*value.elements[1].physical), "r-1");
    EXPECT_EQ(Shown(*value.elements[2].physical), "r100");

    const std::vector<std::uint8_t> flags = {0x02, 0x00, 0xFF, 0xFD};
    ASSERT_TRUE(ReadValue(*model.Find("Flags"), flags.data(), flags.size(), ByteOrder::BigEndian, &value));
    ASSERT_EQ(value.elements.size(), 4u);
    std::string texts;
    for (const ElementValue& element : value.elements) texts += std::string(element.text.value_or("?")) + " ";
    EXPECT_EQ(texts, "on off on off ");
}

TEST(A2lValues, ItsOwnByteOrderWinsOverTheSlaves) {
    const ParseResult result = test::ParseModule(kArrays);
    ASSERT_TRUE(result.Ok());
    const std::vector<std::uint8_t> bytes = {0x01, 0x00, 0x00, 0x00};
    SymbolValue value;
    for (ByteOrder slave : {ByteOrder::BigEndian, ByteOrder::LittleEndian}) {
        ASSERT_TRUE(ReadValue(*result.model->Find("Timer"), bytes.data(), bytes.size(), slave, &value));
        EXPECT_EQ(Shown(*value.elements[0].physical), "u1");
    }
}

TEST(A2lValues, AsciiIsItsTextAndACurveIsNotRead) {
    const ParseResult result = test::ParseModule(kArrays);
    ASSERT_TRUE(result.Ok());
    const Model& model = *result.model;
    SymbolValue value;
    const std::string name("ECU-4.2\0\x7F", 9);
    ASSERT_TRUE(ReadValue(*model.Find("Name"), reinterpret_cast<const std::uint8_t*>(name.data()), 8,
                          ByteOrder::BigEndian, &value));
    EXPECT_EQ(value.ascii, std::optional<std::string>("ECU-4.2"));
    EXPECT_TRUE(value.elements.empty());
    const std::string full = "12345678";
    ASSERT_TRUE(ReadValue(*model.Find("Name"), reinterpret_cast<const std::uint8_t*>(full.data()), 8,
                          ByteOrder::BigEndian, &value));
    EXPECT_EQ(value.ascii, std::optional<std::string>("12345678"));

    const std::uint8_t curve[4] = {1, 2, 3, 4};
    EXPECT_FALSE(ReadValue(*model.Find("Curve"), curve, sizeof curve, ByteOrder::BigEndian, &value));
    EXPECT_FALSE(value.ascii);
}

TEST(A2lValues, TooFewBytesAreNoValue) {
    const ParseResult result = test::ParseModule(kArrays);
    ASSERT_TRUE(result.Ok());
    const std::uint8_t bytes[6] = {};
    SymbolValue value;
    value.elements.resize(2);
    EXPECT_FALSE(ReadValue(*result.model->Find("Temps"), bytes, 5, ByteOrder::BigEndian, &value));
    EXPECT_TRUE(value.elements.empty());
    EXPECT_TRUE(ReadValue(*result.model->Find("Temps"), bytes, 6, ByteOrder::BigEndian, &value));
}

}  // namespace
}  // namespace tamsel::tools::a2l

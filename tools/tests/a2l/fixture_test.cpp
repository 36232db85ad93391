// The engine ECU's A2L (fixtures/engine.a2l, with its conversions in a file
// it includes): what a real file holds is read, the rest passed over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "a2l_texts.h"
#include "decoder/a2l/parser.h"
#include "support/test_files.h"

namespace tamsel::tools::a2l {
namespace {

const std::string kFixtures = TAMSEL_A2L_FIXTURES;

struct Expected {
    const char* name;
    Symbol::Kind kind;
    std::uint32_t extension;
    std::uint64_t address;
    std::uint64_t size;
    DataType dataType;
    std::uint64_t elements;
    const char* unit;
    bool readable;
    const char* conversion;  // "" for none
};

constexpr auto M = Symbol::Kind::Measurement;
constexpr auto C = Symbol::Kind::Characteristic;

TEST(A2lFixture, TheEngineEcuReadsAsItsSupplierWroteIt) {
    const ParseResult result = ParseA2lFile(kFixtures + "/engine.a2l");
    ASSERT_TRUE(result.Ok()) << (result.error ? result.error->Text() : "");
    EXPECT_EQ(test::WarningsOf(result), "");
    const Model& model = *result.model;

    const std::vector<Expected> expected = {
        {"EngineSpeed", M, 0, 0x10020, 2, DataType::UWord, 1, "rpm", true, "CM_EngineSpeed"},
        // The unit of its COMPU_METHOD's REF_UNIT, as UTF-8.
        {"CoolantTemp", M, 0, 0x10022, 1, DataType::UByte, 1, "\xC2\xB0" "C", true, "CM_CoolantTemp"},
        {"Gear", M, 0, 0x10023, 1, DataType::SByte, 1, "", true, "CM_Gear"},
        {"Status_Running", M, 0, 0x10024, 1, DataType::UByte, 1, "", true, "CM_OnOff"},
        {"Status_Fault", M, 0, 0x10024, 1, DataType::UByte, 1, "", true, ""},
        {"ThrottleMap", M, 0, 0x10025, 1, DataType::UByte, 1, "%", true, "CM_Throttle"},
        // ARRAY_SIZE; PHYS_UNIT wins over the conversion's (empty) unit.
        {"CylinderTemp", M, 0, 0x10028, 8, DataType::SWord, 4, "degC", true, "CM_Temp"},
        {"Lambda", M, 0, 0x10030, 4, DataType::Float32, 1, "", true, ""},
        {"RunTime_ns", M, 0, 0x10038, 8, DataType::Int64, 1, "", true, ""},
        {"Knock", M, 1, 0x8000, 12, DataType::UWord, 6, "", true, ""},
        {"IdleSpeed", C, 0, 0x20000, 2, DataType::UWord, 1, "rpm", true, "CM_EngineSpeed"},
        {"IgnitionOffset", C, 0, 0x20004, 4, DataType::Float32, 1, "deg", true, ""},
        // NO_AXIS_PTS_X (1 byte), 8 axis points (UWORD), 8 values (UBYTE).
        {"WarmUp", C, 0, 0x20010, 25, DataType::UByte, 8, "", false, ""},
        // Two fixed axes of 16 and 8 points, their values only in memory.
        {"SparkMap", C, 0, 0x20100, 256, DataType::SWord, 128, "", false, ""},
        {"Limits", C, 0, 0x20200, 6, DataType::UWord, 3, "rpm", true, "CM_EngineSpeed"},
        {"SoftwareName", C, 0, 0x20300, 12, DataType::UByte, 12, "", true, ""},
    };
    for (const Expected& e : expected) {
        const Symbol* symbol = model.Find(e.name);
        ASSERT_NE(symbol, nullptr) << e.name;
        EXPECT_EQ(symbol->kind, e.kind) << e.name;
        EXPECT_TRUE(symbol->hasAddress) << e.name;
        EXPECT_EQ(symbol->extension, e.extension) << e.name;
        EXPECT_EQ(symbol->address, e.address) << e.name;
        EXPECT_EQ(symbol->size, e.size) << e.name;
        EXPECT_EQ(symbol->dataType, e.dataType) << e.name;
        EXPECT_EQ(symbol->elements, e.elements) << e.name;
        EXPECT_EQ(symbol->unit, e.unit) << e.name;
        EXPECT_EQ(symbol->readable, e.readable) << e.name;
        EXPECT_EQ(symbol->conversion ? symbol->conversion->name : "", e.conversion) << e.name;
    }
    // A measurement without ECU_ADDRESS is known by name, at no address.
    const Symbol* virtualLoad = model.Find("Virtual_Load");
    ASSERT_NE(virtualLoad, nullptr);
    EXPECT_FALSE(virtualLoad->hasAddress);
    EXPECT_EQ(model.SymbolText(0, 0), "");

    EXPECT_EQ(model.MeasurementCount(), 11u);
    EXPECT_EQ(model.CharacteristicCount(), 6u);
    EXPECT_EQ(model.Find("Status_Fault")->bitMask, std::optional<std::uint64_t>(0x0E));
    EXPECT_EQ(model.Find("RunTime_ns")->byteOrder, std::optional<ByteOrder>(ByteOrder::LittleEndian));
    EXPECT_EQ(model.Find("Knock")->dimensions, (std::vector<std::uint32_t>{2, 3, 1}));
    // Nothing that is not a MEASUREMENT or CHARACTERISTIC became a symbol:
    // not the FUNCTION, GROUP or MEMORY_SEGMENT of the same names.
    EXPECT_EQ(model.Find("Speed"), nullptr);
    EXPECT_EQ(model.Find("Calibration"), nullptr);

    const Conversion* speed = model.FindConversion("CM_EngineSpeed");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->kind, Conversion::Kind::Linear);
    EXPECT_EQ(speed->coefficients[0], 0.25);
    const Conversion* gear = model.FindConversion("CM_Gear");
    ASSERT_NE(gear, nullptr);
    EXPECT_EQ(gear->kind, Conversion::Kind::Verbal);
    ASSERT_EQ(gear->verbs.size(), 3u);
    EXPECT_EQ(gear->verbs[0].raw, -1);
    EXPECT_EQ(gear->verbs[0].text, "Reverse");
    EXPECT_EQ(gear->defaultText, std::optional<std::string>("Forward"));
    EXPECT_EQ(model.FindConversion("CM_OnOff")->kind, Conversion::Kind::VerbalRanges);
    EXPECT_EQ(model.FindConversion("CM_Throttle")->points.size(), 3u);
}

TEST(A2lFixture, TheDaqSettingsOfItsXcpInterfaceAndItsByteOrder) {
    const ParseResult result = ParseA2lFile(kFixtures + "/engine.a2l");
    ASSERT_TRUE(result.Ok());
    const Model& model = *result.model;
    EXPECT_EQ(model.DataByteOrder(), std::optional<ByteOrder>(ByteOrder::BigEndian));
    const XcpSettings& xcp = model.Xcp();
    EXPECT_EQ(xcp.identification, std::optional<XcpSettings::Identification>(XcpSettings::Identification::RelativeWord));
    EXPECT_EQ(xcp.overload, std::optional<XcpSettings::Overload>(XcpSettings::Overload::ByEvent));
    EXPECT_EQ(xcp.minDaq, std::optional<int>(1));
    ASSERT_TRUE(xcp.timestamp);
    EXPECT_EQ(xcp.timestamp->sizeBytes, 2);
    EXPECT_EQ(xcp.timestamp->unitCode, 4);  // 10 µs
    EXPECT_EQ(xcp.timestamp->ticks, 10);
    EXPECT_FALSE(xcp.timestamp->fixed);
    EXPECT_EQ(xcp.byteOrder, std::optional<ByteOrder>(ByteOrder::BigEndian));
    EXPECT_EQ(xcp.addressGranularity, std::optional<int>(1));
    EXPECT_EQ(xcp.maxCto, std::optional<std::uint16_t>(8));
    EXPECT_EQ(xcp.maxDto, std::optional<std::uint16_t>(256));
}

TEST(A2lFixture, AnIncludeIsFoundBesideTheFileThatHoldsItNotWhereTheToolRuns) {
    // The tool runs somewhere else; the files lie in a folder of their own,
    // named with a space and letters beyond ASCII.
    tools::test::TempDir dir;
    const std::filesystem::path folder = std::filesystem::u8path(dir.Path() + "/ECU \xC3\xA9tude");
    std::filesystem::create_directories(folder);
    for (const char* name : {"engine.a2l", "engine_conversions.a2l"}) {
        std::filesystem::copy_file(std::filesystem::u8path(kFixtures + "/" + name), folder / name);
    }
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const ParseResult result = ParseA2lFile((folder / "engine.a2l").generic_u8string());
    std::filesystem::current_path(before);
    ASSERT_TRUE(result.Ok()) << (result.error ? result.error->Text() : "");
    EXPECT_EQ(test::WarningsOf(result), "");
    EXPECT_EQ(result.model->Find("EngineSpeed")->conversion->name, "CM_EngineSpeed");
}

TEST(A2lFixture, WithoutItsIncludedFileItIsReadUnscaledAndSaysWhatIsMissing) {
    tools::test::TempDir dir;
    std::filesystem::copy_file(std::filesystem::u8path(kFixtures + "/engine.a2l"),
                               std::filesystem::u8path(dir.File("engine.a2l")));
    const ParseResult result = ParseA2lFile(dir.File("engine.a2l"));
    ASSERT_TRUE(result.Ok()) << (result.error ? result.error->Text() : "");
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_EQ(result.warnings[0].Text(), dir.File("engine.a2l") + ":45: /include \"engine_conversions.a2l\" (" +
                                             dir.File("engine_conversions.a2l") +
                                             ") not read: it does not exist; the rest is read without it");
    EXPECT_NE(test::WarningsOf(result).find(dir.File("engine.a2l") +
                                            ":59: MEASUREMENT EngineSpeed: COMPU_METHOD CM_EngineSpeed is not defined; "
                                            "its values are shown unscaled"),
              std::string::npos)
        << test::WarningsOf(result);
    EXPECT_EQ(result.model->Find("EngineSpeed")->conversion, nullptr);
}

TEST(A2lFixture, AFileThatCannotBeReadIsRefusedByName) {
    tools::test::TempDir dir;
    const ParseResult missing = ParseA2lFile(dir.File("none.a2l"));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->Text(), dir.File("none.a2l") + ": cannot be read: it does not exist");
    const ParseResult folder = ParseA2lFile(dir.Path());
    ASSERT_TRUE(folder.error);
    EXPECT_EQ(folder.error->Text(), dir.Path() + ": cannot be read: it is a directory");
}

}  // namespace
}  // namespace tamsel::tools::a2l

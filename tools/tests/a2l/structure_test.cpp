// ASAP2 1.7's typedefs: an INSTANCE lays a TYPEDEF_STRUCTURE out at its
// address, a symbol per component, named instance.component.
#include <gtest/gtest.h>

#include <string>

#include "a2l_texts.h"

namespace tamsel::tools::a2l {
namespace {

const char* const kTypes =
    "/begin COMPU_METHOD Volts \"\" LINEAR \"%4.2\" \"V\" COEFFS_LINEAR 0.01 0 /end COMPU_METHOD\n"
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
    "/end TYPEDEF_STRUCTURE\n";

TEST(A2lStructures, AnInstanceIsASymbolPerComponentAtItsAddress) {
    // The instance comes before the types it uses, as real files have it.
    const ParseResult result = test::ParseModule(
        "/begin INSTANCE pack \"\" Pack 0x4000 ECU_ADDRESS_EXTENSION 2 /end INSTANCE\n" + std::string(kTypes));
    ASSERT_TRUE(result.Ok()) << result.error->Text();
    EXPECT_EQ(test::WarningsOf(result), "");
    const Model& model = *result.model;
    struct Expected {
        const char* name;
        std::uint64_t address;
        std::uint64_t size;
        Symbol::Kind kind;
        const char* unit;
    };
    constexpr auto M = Symbol::Kind::Measurement;
    const Expected expected[] = {
        {"pack.cells[0].voltage", 0x4000, 2, M, "V"},
        {"pack.cells[0].state", 0x4002, 1, M, ""},
        {"pack.cells[2].voltage", 0x4008, 2, M, "V"},
        {"pack.cells[2].state", 0x400A, 1, M, ""},
        // An array of a measurement typedef stays one symbol of four elements.
        {"pack.history", 0x400C, 4, M, ""},
        {"pack.limit", 0x4010, 2, Symbol::Kind::Characteristic, ""},
    };
    for (const Expected& e : expected) {
        const Symbol* symbol = model.Find(e.name);
        ASSERT_NE(symbol, nullptr) << e.name;
        EXPECT_EQ(symbol->address, e.address) << e.name;
        EXPECT_EQ(symbol->extension, 2u) << e.name;
        EXPECT_EQ(symbol->size, e.size) << e.name;
        EXPECT_EQ(symbol->kind, e.kind) << e.name;
        EXPECT_EQ(symbol->unit, e.unit) << e.name;
    }
    // 3 cells of 2, the history and the limit; an axis is no symbol.
    EXPECT_EQ(model.Symbols().size(), 8u);
    EXPECT_EQ(model.MeasurementCount(), 7u);
    EXPECT_EQ(model.SymbolText(2, 0x4005), "pack.cells[1].voltage+1");
    EXPECT_EQ(model.SymbolText(2, 0x400E), "pack.history+2");
}

TEST(A2lStructures, AStructureThatHoldsItselfEndsWithAWarning) {
    const ParseResult result = test::ParseModule(
        "/begin TYPEDEF_MEASUREMENT T_Byte \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 /end TYPEDEF_MEASUREMENT\n"
        "/begin TYPEDEF_STRUCTURE Loop \"\" 2\n"
        "  /begin STRUCTURE_COMPONENT b T_Byte 0 /end STRUCTURE_COMPONENT\n"
        "  /begin STRUCTURE_COMPONENT again Loop 1 /end STRUCTURE_COMPONENT\n"
        "/end TYPEDEF_STRUCTURE\n"
        "/begin INSTANCE i \"\" Loop 0x10 /end INSTANCE");
    ASSERT_TRUE(result.Ok());
    // Each level's b is laid out; the one past the bound is not.
    EXPECT_NE(result.model->Find("i.b"), nullptr);
    EXPECT_NE(result.model->Find("i.again.again.b"), nullptr);
    EXPECT_EQ(result.model->Symbols().size(), 16u);
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0].Text(),
              "test.a2l:6: i.again.again.again.again.again.again.again.again.again.again.again.again.again.again.again."
              "again.b: structures nested deeper than 16 levels (does one contain itself?); left out");
}

TEST(A2lStructures, AHugeArrayOfStructuresStopsAtTheBound) {
    const std::string text = test::InModule(
        "/begin TYPEDEF_MEASUREMENT T_Byte \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 /end TYPEDEF_MEASUREMENT\n"
        "/begin TYPEDEF_STRUCTURE One \"\" 1 /begin STRUCTURE_COMPONENT b T_Byte 0 /end STRUCTURE_COMPONENT "
        "/end TYPEDEF_STRUCTURE\n"
        "/begin TYPEDEF_STRUCTURE Empty \"\" 0 /end TYPEDEF_STRUCTURE\n"
        "/begin INSTANCE none \"\" Empty 0 MATRIX_DIM 4294967295 4294967295 /end INSTANCE\n"
        "/begin INSTANCE empty \"\" Empty 0 MATRIX_DIM 4294967295 /end INSTANCE\n"
        "/begin INSTANCE many \"\" One 0 MATRIX_DIM 4000000 /end INSTANCE");
    ParseLimits limits;
    limits.mostLaidOutSymbols = 1000;
    const ParseResult result = ParseA2lText(text, "test.a2l", nullptr, limits);
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(result.model->Symbols().size(), 1000u);
    EXPECT_NE(result.model->Find("many[999].b"), nullptr);
    EXPECT_EQ(test::WarningsOf(result),
              "test.a2l:7: none: an array of more than 4 Gi structures; left out\n"
              "test.a2l:9: many[1000]: more than 1000 symbols laid out from structures; the rest are left out\n");
}

TEST(A2lStructures, ATypedefThatIsMissingLeavesItsComponentOut) {
    const ParseResult result = test::ParseModule(
        "/begin TYPEDEF_STRUCTURE S \"\" 4 /begin STRUCTURE_COMPONENT x T_Gone 0 /end STRUCTURE_COMPONENT "
        "/end TYPEDEF_STRUCTURE\n"
        "/begin INSTANCE s \"\" S 0x10 /end INSTANCE\n"
        "/begin INSTANCE t \"\" Nothing 0x20 /end INSTANCE");
    ASSERT_TRUE(result.Ok());
    EXPECT_TRUE(result.model->Symbols().empty());
    EXPECT_EQ(test::WarningsOf(result), "test.a2l:4: s.x: TYPEDEF T_Gone is not defined; left out\n"
                                        "test.a2l:6: t: TYPEDEF Nothing is not defined; left out\n");
}

}  // namespace
}  // namespace tamsel::tools::a2l

// What the decoder asks by address: an ODT entry (or an uploaded block)
// split into the measurements it holds, the symbol an address falls in, and
// the symbols within a range.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "a2l_texts.h"

namespace tamsel::tools::a2l {
namespace {

// Neighbours as a master merges them: a (1 byte), b (2), c (1) with two bit
// fields of its byte, then a gap, d (4); a characteristic k over a and half
// of b; the same addresses again in extension 1, with other names.
const char* const kMemory =
    "/begin MEASUREMENT a \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x100 /end MEASUREMENT\n"
    "/begin MEASUREMENT b \"\" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x101 /end MEASUREMENT\n"
    "/begin MEASUREMENT c \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x103 /end MEASUREMENT\n"
    "/begin MEASUREMENT c_hi \"\" UBYTE NO_COMPU_METHOD 0 0 0 15 ECU_ADDRESS 0x103 BIT_MASK 0xF0 /end MEASUREMENT\n"
    "/begin MEASUREMENT c_lo \"\" UBYTE NO_COMPU_METHOD 0 0 0 15 ECU_ADDRESS 0x103 BIT_MASK 0x0F /end MEASUREMENT\n"
    "/begin MEASUREMENT d \"\" ULONG NO_COMPU_METHOD 0 0 0 1e10 ECU_ADDRESS 0x108 /end MEASUREMENT\n"
    "/begin MEASUREMENT flag0 \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x110 BIT_MASK 0x01 /end MEASUREMENT\n"
    "/begin MEASUREMENT flag1 \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x110 BIT_MASK 0x02 /end MEASUREMENT\n"
    "/begin RECORD_LAYOUT W FNC_VALUES 1 UWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n"
    "/begin CHARACTERISTIC k \"\" VALUE 0x100 W 0 NO_COMPU_METHOD 0 65535 /end CHARACTERISTIC\n"
    "/begin CHARACTERISTIC only_k \"\" VALUE 0x200 W 0 NO_COMPU_METHOD 0 65535 /end CHARACTERISTIC\n"
    "/begin MEASUREMENT x_a \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS 0x100 ECU_ADDRESS_EXTENSION 1 /end MEASUREMENT\n"
    "/begin MEASUREMENT x_b \"\" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x101 ECU_ADDRESS_EXTENSION 1 /end MEASUREMENT\n"
    "/begin MEASUREMENT top \"\" ULONG NO_COMPU_METHOD 0 0 0 1e10 ECU_ADDRESS 0xFFFFFFFC /end MEASUREMENT";

std::string Pieces(const Model& model, std::uint32_t extension, std::uint64_t address, std::uint64_t size) {
    std::vector<Piece> pieces;
    model.Split(extension, address, size, &pieces);
    std::string shown;
    for (const Piece& piece : pieces) {
        char place[40];
        std::snprintf(place, sizeof place, "@%llx+%llu", static_cast<unsigned long long>(piece.address),
                      static_cast<unsigned long long>(piece.size));
        if (!shown.empty()) shown += ' ';
        shown += (piece.symbol ? piece.symbol->name : "?") + place;
    }
    return shown;
}

struct SplitCase {
    const char* what;
    std::uint32_t extension;
    std::uint64_t address;
    std::uint64_t size;
    const char* pieces;
};

TEST(A2lAddresses, AnEntrySplitsIntoTheMeasurementsWhollyInIt) {
    const ParseResult result = test::ParseModule(kMemory);
    ASSERT_TRUE(result.Ok()) << result.error->Text();
    const std::vector<SplitCase> cases = {
        {"one measurement, exactly", 0, 0x101, 2, "b@101+2"},
        {"neighbours merged into one entry", 0, 0x100, 3, "a@100+1 b@101+2"},
        // c's bit fields show beside it, in name order.
        {"a byte with its bit fields", 0, 0x103, 1, "c@103+1 c_hi@103+1 c_lo@103+1"},
        {"bytes no measurement covers stay one unnamed piece", 0, 0x100, 12,
         "a@100+1 b@101+2 c@103+1 c_hi@103+1 c_lo@103+1 ?@104+4 d@108+4"},
        {"cut by the entry's start", 0, 0x102, 2, "?@102+1 c@103+1 c_hi@103+1 c_lo@103+1"},
        {"cut by the entry's end", 0, 0x108, 2, "?@108+2"},
        {"cut at both ends, with one whole inside", 0, 0x102, 8, "?@102+1 c@103+1 c_hi@103+1 c_lo@103+1 ?@104+6"},
        {"nothing there", 0, 0x180, 4, "?@180+4"},
        {"bit fields alone, of one byte", 0, 0x110, 1, "flag0@110+1 flag1@110+1"},
        // A measurement wins over the characteristic k that starts with it.
        {"a measurement before a characteristic", 0, 0x100, 2, "a@100+1 ?@101+1"},
        {"a characteristic where no measurement is", 0, 0x200, 2, "only_k@200+2"},
        {"another extension, other names", 1, 0x100, 3, "x_a@100+1 x_b@101+2"},
        {"an extension without symbols", 7, 0x100, 3, "?@100+3"},
        {"at the top of memory", 0, 0xFFFFFFFC, 4, "top@fffffffc+4"},
        {"an empty entry", 0, 0x100, 0, ""},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(Pieces(*result.model, c.extension, c.address, c.size), c.pieces) << c.what;
    }
}

struct PlaceCase {
    std::uint32_t extension;
    std::uint64_t address;
    const char* text;
};

TEST(A2lAddresses, AnAddressNamesTheSymbolItFallsIn) {
    const ParseResult result = test::ParseModule(kMemory);
    ASSERT_TRUE(result.Ok());
    const std::vector<PlaceCase> cases = {
        {0, 0x100, "a"},     // a measurement before the characteristic at its start
        {0, 0x101, "b"},     // b starts here; k holds it too, but started before
        {0, 0x102, "b+1"},
        {0, 0x103, "c"},     // the whole byte, not one of its bit fields
        {0, 0x104, ""},
        {0, 0x10B, "d+3"},
        {0, 0x10C, ""},
        {0, 0x201, "only_k+1"},
        {1, 0x102, "x_b+1"},
        {2, 0x102, ""},
        {0, 0xFFFFFFFF, "top+3"},
        {0, 0xFF, ""},
    };
    for (const PlaceCase& c : cases) {
        EXPECT_EQ(result.model->SymbolText(c.extension, c.address), c.text)
            << "extension " << c.extension << " address " << std::hex << c.address;
    }
}

TEST(A2lAddresses, ALargeSymbolIsFoundFromAnywhereInsideIt) {
    // A block that holds many small ones, which must not hide it.
    std::string body = "/begin RECORD_LAYOUT B FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT\n"
                       "/begin CHARACTERISTIC block \"\" VAL_BLK 0x1000 B 0 NO_COMPU_METHOD 0 255 NUMBER 4096 "
                       "/end CHARACTERISTIC\n";
    for (int i = 0; i < 100; ++i) {
        body += "/begin MEASUREMENT m" + std::to_string(i) + " \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ECU_ADDRESS " +
                std::to_string(0x1000 + 8 * i) + " /end MEASUREMENT\n";
    }
    const ParseResult result = test::ParseModule(body);
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(result.model->SymbolText(0, 0x1000 + 8 * 5), "m5");
    EXPECT_EQ(result.model->SymbolText(0, 0x1000 + 8 * 5 + 1), "block+41");
    EXPECT_EQ(result.model->SymbolText(0, 0x1FFF), "block+4095");
    EXPECT_EQ(result.model->SymbolText(0, 0x2000), "");
}

TEST(A2lAddresses, TheSymbolsWithinARange) {
    const ParseResult result = test::ParseModule(kMemory);
    ASSERT_TRUE(result.Ok());
    std::string names;
    for (const Symbol* symbol : result.model->Within(0, 0x100, 4)) names += symbol->name + " ";
    EXPECT_EQ(names, "a k b c c_hi c_lo ");
    names.clear();
    for (const Symbol* symbol : result.model->Within(0, 0x101, 7)) names += symbol->name + " ";
    EXPECT_EQ(names, "b c c_hi c_lo ");
}

}  // namespace
}  // namespace tamsel::tools::a2l

namespace tamsel::tools::a2l {
namespace {

// What holds an address, found the slow way: of every symbol that holds it,
// the one that starts last; then a measurement, the smaller, the one without
// a BIT_MASK, the first by name.
const Symbol* SlowContaining(const Model& model, std::uint32_t extension, std::uint64_t address) {
    const Symbol* best = nullptr;
    const auto key = [](const Symbol& s) {
        return std::make_tuple(~s.address, s.kind != Symbol::Kind::Measurement, s.size, s.bitMask.has_value(), s.name);
    };
    for (const Symbol& symbol : model.Symbols()) {
        if (!symbol.hasAddress || symbol.extension != extension || symbol.address > address ||
            address - symbol.address >= symbol.size) {
            continue;
        }
        if (best == nullptr || key(symbol) < key(*best)) best = &symbol;
    }
    return best;
}

TEST(A2lAddresses, AnyLayoutNamesWhatTheSlowSearchNames) {
    // Symbols of every size nested and overlapping at random, in two
    // extensions, with a few large blocks among many small ones.
    std::uint32_t state = 2024;
    const auto next = [&state](std::uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    for (int layout = 0; layout < 20; ++layout) {
        std::string body = "/begin RECORD_LAYOUT B FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT\n";
        for (int i = 0; i < 300; ++i) {
            const std::uint32_t address = 0x1000 + next(2000);
            const std::uint32_t extension = next(2);
            const std::uint32_t size = next(10) == 0 ? 1 + next(600) : 1 + next(8);
            if (next(3) == 0) {
                body += "/begin CHARACTERISTIC c" + std::to_string(i) + " \"\" VAL_BLK " + std::to_string(address) +
                        " B 0 NO_COMPU_METHOD 0 255 NUMBER " + std::to_string(size) + " ECU_ADDRESS_EXTENSION " +
                        std::to_string(extension) + " /end CHARACTERISTIC\n";
            } else {
                body += "/begin MEASUREMENT m" + std::to_string(i) + " \"\" UBYTE NO_COMPU_METHOD 0 0 0 255 ARRAY_SIZE " +
                        std::to_string(size) + " ECU_ADDRESS " + std::to_string(address) + " ECU_ADDRESS_EXTENSION " +
                        std::to_string(extension) + (next(4) == 0 ? " BIT_MASK 0x0F" : "") + " /end MEASUREMENT\n";
            }
        }
        const ParseResult result = test::ParseModule(body);
        ASSERT_TRUE(result.Ok()) << result.error->Text();
        const Model& model = *result.model;
        for (std::uint32_t extension = 0; extension < 3; ++extension) {
            for (std::uint64_t address = 0xFF0; address < 0x1A00; ++address) {
                const Symbol* slow = SlowContaining(model, extension, address);
                const SymbolPlace place = model.Containing(extension, address);
                ASSERT_EQ(place.symbol, slow) << "layout " << layout << " extension " << extension << " address "
                                              << std::hex << address << ": " << (slow ? slow->name : "none");
                if (slow) {
                    ASSERT_EQ(place.offset, address - slow->address);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tamsel::tools::a2l

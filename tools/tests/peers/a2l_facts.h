// What the peer tests need from an A2L: its symbols (each MEASUREMENT and
// CHARACTERISTIC, and each component of an INSTANCE of a structure, named
// instance.component) with their datatype, address and address extension;
// each INSTANCE's address; and each EVENT's channel number. A fixture for
// finding c_demo's counters and parameters, not a reader of A2L: it knows only
// these blocks and the typedefs and record layouts they refer to, and skips
// everything else, comments and strings included.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tamsel::peers::test {

struct A2lSymbol {
    std::string datatype;  // UBYTE, SWORD, A_UINT64, ...; a characteristic's from its record layout
    std::uint32_t address = 0;
    std::uint8_t extension = 0;
};

struct A2lFacts {
    std::map<std::string, A2lSymbol> measurements;
    std::map<std::string, A2lSymbol> characteristics;
    std::map<std::string, A2lSymbol> instances;   // datatype empty
    std::map<std::string, std::uint16_t> events;  // name -> channel number
};

A2lFacts ReadA2lFacts(const std::string& text);

struct IntegerType {
    std::uint8_t size = 0;  // bytes
    bool isSigned = false;
};
// nullopt for a data type that is no integer (FLOAT32_IEEE, ...).
std::optional<IntegerType> IntegerTypeOf(const std::string& datatype);

}  // namespace tamsel::peers::test

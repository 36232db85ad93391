#include "a2l_facts.h"

#include <cctype>
#include <vector>

namespace tamsel::peers::test {
namespace {

// Words and "strings" (a string as one token, quotes off), without /* */ and
// // comments.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (std::isspace(c)) {
            ++at;
        } else if (text.compare(at, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", at + 2);
            at = end == std::string::npos ? text.size() : end + 2;
        } else if (text.compare(at, 2, "//") == 0) {
            const std::size_t end = text.find('\n', at);
            at = end == std::string::npos ? text.size() : end + 1;
        } else if (c == '"') {
            std::string value;
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\' && at + 1 < text.size()) ++at;
                value += text[at];
            }
            tokens.push_back(value);
            ++at;
        } else {
            const std::size_t start = at;
            while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
            tokens.push_back(text.substr(start, at - start));
        }
    }
    return tokens;
}

std::uint32_t Number(const std::string& token) { return static_cast<std::uint32_t>(std::stoul(token, nullptr, 0)); }

// The index of the "/end" that closes the block of `kind` opened at `begin`
// (blocks of one kind do not nest in an A2L); the end of the tokens if none.
std::size_t EndOf(const std::vector<std::string>& tokens, std::size_t begin, const std::string& kind) {
    std::size_t at = begin + 2;
    while (at + 1 < tokens.size() && !(tokens[at] == "/end" && tokens[at + 1] == kind)) ++at;
    return at;
}

// The number after `keyword` inside [from, to), if the keyword is there.
std::optional<std::uint32_t> NumberAfter(const std::vector<std::string>& tokens, std::size_t from, std::size_t to,
                                         const char* keyword) {
    for (std::size_t at = from; at + 1 < to; ++at) {
        if (tokens[at] == keyword) return Number(tokens[at + 1]);
    }
    return std::nullopt;
}

struct Component {
    std::string name, typedefName;
    std::uint32_t offset = 0;
};

// What a block refers to by name, resolved once the whole file is read.
struct Unresolved {
    std::map<std::string, std::string> layoutDatatypes;         // RECORD_LAYOUT -> its FNC_VALUES' datatype
    std::map<std::string, std::string> characteristicLayouts;   // CHARACTERISTIC -> its RECORD_LAYOUT
    std::map<std::string, std::string> measurementTypedefs;     // TYPEDEF_MEASUREMENT -> datatype
    std::map<std::string, std::string> characteristicTypedefs;  // TYPEDEF_CHARACTERISTIC -> its RECORD_LAYOUT
    std::map<std::string, std::vector<Component>> structures;   // TYPEDEF_STRUCTURE -> its components
    std::map<std::string, std::string> instanceTypedefs;        // INSTANCE -> its TYPEDEF_STRUCTURE
};

std::string Lookup(const std::map<std::string, std::string>& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

void Resolve(const Unresolved& names, A2lFacts& facts) {
    for (auto& [name, characteristic] : facts.characteristics) {
        characteristic.datatype = Lookup(names.layoutDatatypes, Lookup(names.characteristicLayouts, name));
    }
    for (const auto& [instance, typedefName] : names.instanceTypedefs) {
        const A2lSymbol& base = facts.instances[instance];
        const auto structure = names.structures.find(typedefName);
        if (structure == names.structures.end()) continue;
        for (const Component& component : structure->second) {
            const A2lSymbol at{"", base.address + component.offset, base.extension};
            const std::string name = instance + "." + component.name;
            if (names.measurementTypedefs.count(component.typedefName) != 0) {
                facts.measurements[name] = at;
                facts.measurements[name].datatype = names.measurementTypedefs.at(component.typedefName);
            } else if (names.characteristicTypedefs.count(component.typedefName) != 0) {
                facts.characteristics[name] = at;
                facts.characteristics[name].datatype =
                    Lookup(names.layoutDatatypes, names.characteristicTypedefs.at(component.typedefName));
            }
        }
    }
}

}  // namespace

A2lFacts ReadA2lFacts(const std::string& text) {
    A2lFacts facts;
    Unresolved names;
    const std::vector<std::string> tokens = Tokens(text);
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i] != "/begin") continue;
        const std::string& kind = tokens[i + 1];
        const std::size_t end = EndOf(tokens, i, kind);
        // Each block's fixed parameters, as ASAP2 orders them after its name
        // and long identifier: what follows is looked up by keyword.
        const auto parameter = [&](std::size_t index) -> const std::string& {
            static const std::string kNone;
            return i + index < end ? tokens[i + index] : kNone;
        };
        const auto extension = [&] {
            return static_cast<std::uint8_t>(NumberAfter(tokens, i, end, "ECU_ADDRESS_EXTENSION").value_or(0));
        };
        if (kind == "MEASUREMENT" && end > i + 4) {
            // name "long identifier" datatype conversion ...
            facts.measurements[parameter(2)] = {parameter(4), NumberAfter(tokens, i, end, "ECU_ADDRESS").value_or(0),
                                                extension()};
        } else if (kind == "CHARACTERISTIC" && end > i + 6) {
            // name "long identifier" type address record-layout ...
            facts.characteristics[parameter(2)] = {"", Number(parameter(5)), extension()};
            names.characteristicLayouts[parameter(2)] = parameter(6);
        } else if (kind == "RECORD_LAYOUT") {
            for (std::size_t at = i + 3; at + 2 < end; ++at) {
                if (tokens[at] == "FNC_VALUES") names.layoutDatatypes[parameter(2)] = tokens[at + 2];
            }
        } else if (kind == "TYPEDEF_MEASUREMENT" && end > i + 4) {
            names.measurementTypedefs[parameter(2)] = parameter(4);
        } else if (kind == "TYPEDEF_CHARACTERISTIC" && end > i + 5) {
            names.characteristicTypedefs[parameter(2)] = parameter(5);
        } else if (kind == "TYPEDEF_STRUCTURE") {
            std::vector<Component>& components = names.structures[parameter(2)];
            for (std::size_t at = i + 3; at + 4 < end; ++at) {
                if (tokens[at] == "/begin" && tokens[at + 1] == "STRUCTURE_COMPONENT") {
                    components.push_back({tokens[at + 2], tokens[at + 3], Number(tokens[at + 4])});
                }
            }
        } else if (kind == "INSTANCE" && end > i + 5) {
            // name "long identifier" typedef address ...
            facts.instances[parameter(2)] = {"", Number(parameter(5)), extension()};
            names.instanceTypedefs[parameter(2)] = parameter(4);
        } else if (kind == "EVENT" && end > i + 4) {
            // "name" "short name" channel-number type ...
            facts.events[parameter(2)] = static_cast<std::uint16_t>(Number(parameter(4)));
        } else {
            continue;  // a block that holds others (PROJECT, MODULE, IF_DATA, DAQ ...): read on inside it
        }
        i = end;
    }
    Resolve(names, facts);
    return facts;
}

std::optional<IntegerType> IntegerTypeOf(const std::string& datatype) {
    static const std::map<std::string, IntegerType> kTypes = {
        {"UBYTE", {1, false}},    {"SBYTE", {1, true}},    {"UWORD", {2, false}},   {"SWORD", {2, true}},
        {"ULONG", {4, false}},    {"SLONG", {4, true}},    {"A_UINT64", {8, false}}, {"A_INT64", {8, true}},
    };
    const auto found = kTypes.find(datatype);
    if (found == kTypes.end()) return std::nullopt;
    return found->second;
}

}  // namespace tamsel::peers::test

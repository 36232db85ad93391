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

}  // namespace

A2lFacts ReadA2lFacts(const std::string& text) {
    A2lFacts facts;
    const std::vector<std::string> tokens = Tokens(text);
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i] != "/begin") continue;
        if (tokens[i + 1] == "MEASUREMENT" && i + 4 < tokens.size()) {
            // /begin MEASUREMENT name "long identifier" datatype conversion ... /end MEASUREMENT
            const std::string& name = tokens[i + 2];
            A2lMeasurement measurement;
            measurement.datatype = tokens[i + 4];
            std::size_t j = i + 5;
            for (; j + 1 < tokens.size() && !(tokens[j] == "/end" && tokens[j + 1] == "MEASUREMENT"); ++j) {
                if (tokens[j] == "ECU_ADDRESS") measurement.address = Number(tokens[j + 1]);
                if (tokens[j] == "ECU_ADDRESS_EXTENSION") {
                    measurement.extension = static_cast<std::uint8_t>(Number(tokens[j + 1]));
                }
            }
            facts.measurements[name] = measurement;
            i = j;
        } else if (tokens[i + 1] == "EVENT" && i + 5 < tokens.size()) {
            // /begin EVENT "name" "short name" channel-number type ...
            facts.events[tokens[i + 2]] = static_cast<std::uint16_t>(Number(tokens[i + 4]));
        }
    }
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

// Small A2L texts for the parser's tests, and includes that come from memory.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "decoder/a2l/parser.h"
#include "decoder/a2l/source_files.h"

namespace tamsel::tools::a2l::test {

// A whole A2L whose one MODULE holds `body`; the body starts on line 4.
std::string InModule(std::string_view body);
constexpr int kFirstBodyLine = 4;

// Parses InModule(body) as "test.a2l", with /include refused.
ParseResult ParseModule(std::string_view body);

// Texts by name, for /include: a name is found as written.
class MemoryIncludes : public IncludeReader {
public:
    std::map<std::string, std::string> files;
    int reads = 0;

    ReadOutcome Read(const std::string& includingName, const std::string& written, std::uint64_t mostBytes,
                     SourceText* out, std::string* problem) override;
};

// Every warning's text, one per line.
std::string WarningsOf(const ParseResult& result);

}  // namespace tamsel::tools::a2l::test

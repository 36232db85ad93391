#include "a2l_texts.h"

namespace tamsel::tools::a2l::test {

std::string InModule(std::string_view body) {
    return "ASAP2_VERSION 1 71\n"
           "/begin PROJECT P \"\"\n"
           "/begin MODULE M \"\"\n" +
           std::string(body) + "\n/end MODULE\n/end PROJECT\n";
}

ParseResult ParseModule(std::string_view body) { return ParseA2lText(InModule(body), "test.a2l", nullptr); }

ReadOutcome MemoryIncludes::Read(const std::string&, const std::string& written, std::uint64_t mostBytes,
                                 SourceText* out, std::string* problem) {
    ++reads;
    out->name = written;
    const auto found = files.find(written);
    if (found == files.end()) {
        *problem = "does not exist";
        return ReadOutcome::Missing;
    }
    if (found->second.size() > mostBytes) {
        *problem = "is too large";
        return ReadOutcome::Failed;
    }
    out->identity = written;
    out->text = found->second;
    return ReadOutcome::Read;
}

std::string WarningsOf(const ParseResult& result) {
    std::string text;
    for (const Diagnostic& warning : result.warnings) text += warning.Text() + "\n";
    return text;
}

}  // namespace tamsel::tools::a2l::test

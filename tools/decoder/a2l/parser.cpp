#include "decoder/a2l/parser.h"

#include <utility>

#include "decoder/a2l/block_readers.h"
#include "decoder/a2l/model_builder.h"
#include "decoder/a2l/raw_model.h"
#include "decoder/a2l/syntax.h"

namespace tamsel::tools::a2l {
namespace {

ParseResult Parse(SourceText first, IncludeReader* includes, ParseLimits limits) {
    Diagnostics diagnostics;
    ParseResult result;
    {
        TokenStream stream(std::move(first), includes, &diagnostics, limits);
        Syntax syntax(stream);
        RawModel raw;
        ReadA2lFile(syntax, &raw);
        if (!diagnostics.Failed()) result.model.emplace(ModelBuilder(raw, stream, limits.mostLaidOutSymbols).Build());
    }
    result.error = diagnostics.Error();
    result.warnings = diagnostics.Warnings();
    result.warningsLeftOut = diagnostics.WarningsLeftOut();
    return result;
}

}  // namespace

ParseResult ParseA2lFile(const std::string& path, ParseLimits limits) {
    SourceText first;
    std::string problem;
    if (ReadSourceFile(path, limits.mostBytes, &first, &problem) != ReadOutcome::Read) {
        ParseResult result;
        result.error = Diagnostic{path, 0, "cannot be read: it " + problem};
        return result;
    }
    FileIncludeReader includes;
    return Parse(std::move(first), &includes, limits);
}

ParseResult ParseCapturedA2l(std::string_view text, const std::string& name) {
    return ParseA2lText(text, name, nullptr);
}

ParseResult ParseA2lText(std::string_view text, const std::string& name, IncludeReader* includes,
                         ParseLimits limits) {
    SourceText first;
    first.name = name;
    first.identity = name;
    first.text.assign(text);
    return Parse(std::move(first), includes, limits);
}

}  // namespace tamsel::tools::a2l

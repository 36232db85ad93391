// Reading an A2L (ASAM MCD-2 MC, ASAP2 1.5 to 1.7) into a Model. A file that
// cannot be read is refused with one error, FILE:LINE: what is wrong; what
// it holds that Tamsel does not use is passed over without a word, and what
// it holds that cannot be resolved (a COMPU_METHOD that is not defined) gives
// a warning and is left unscaled or out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/a2l/diagnostics.h"
#include "decoder/a2l/model.h"
#include "decoder/a2l/source_files.h"
#include "decoder/a2l/token_stream.h"

namespace tamsel::tools::a2l {

struct ParseResult {
    std::optional<Model> model;  // empty when refused
    std::optional<Diagnostic> error;
    std::vector<Diagnostic> warnings;
    std::size_t warningsLeftOut = 0;  // past Diagnostics::kMostWarnings

    bool Ok() const { return model.has_value(); }
};

// A file the user names; /include lines are followed from the file system,
// relative to the file that holds them.
ParseResult ParseA2lFile(const std::string& path, ParseLimits limits = {});

// An A2L uploaded by the slave and put together from the capture: outside
// input. Its /include lines are refused (and say so in a warning), so it
// cannot make Tamsel read a local file. `name` is what messages call it.
ParseResult ParseCapturedA2l(std::string_view text, const std::string& name);

// The text given; `includes` reads what its /include lines name, or (null)
// they are refused.
ParseResult ParseA2lText(std::string_view text, const std::string& name, IncludeReader* includes,
                         ParseLimits limits = {});

}  // namespace tamsel::tools::a2l

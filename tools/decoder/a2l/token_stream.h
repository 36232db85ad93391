// The tokens of an A2L and of the files it includes, as one stream: an
// /include line is replaced by the tokens of the file it names. Reading stops
// at the first error, which the stream keeps with its FILE:LINE; from then on
// it gives only End tokens, so every reader above it winds down by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder/a2l/diagnostics.h"
#include "decoder/a2l/parse_limits.h"
#include "decoder/a2l/source_files.h"
#include "decoder/a2l/tokenizer.h"

namespace tamsel::tools::a2l {

class TokenStream {
public:
    // With `includes` null, /include lines are refused: the text came from the
    // capture, and outside input may not make Tamsel read local files.
    TokenStream(SourceText first, IncludeReader* includes, Diagnostics* diagnostics, ParseLimits limits = {});

    Token Next();
    const Token& Peek();

    bool Failed() const { return diagnostics_->Failed(); }
    void Fail(const Token& at, std::string message);
    void Warn(const Token& at, std::string message);
    const std::string& FileName(std::uint16_t file) const { return texts_[file]->name; }

private:
    Token Pull();
    void Include(const Token& directive);

    IncludeReader* includes_;
    Diagnostics* diagnostics_;
    ParseLimits limits_;
    // Every text read stays until the end: the tokens point into them.
    std::vector<std::unique_ptr<SourceText>> texts_;
    std::uint64_t bytesRead_ = 0;
    int includesFollowed_ = 0;
    struct Open {
        Tokenizer tokenizer;
        std::uint16_t file;
    };
    std::vector<Open> open_;
    Token peeked_;
    bool hasPeeked_ = false;
    Token last_;  // where an End after a failure points
};

}  // namespace tamsel::tools::a2l

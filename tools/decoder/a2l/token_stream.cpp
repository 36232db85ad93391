#include "decoder/a2l/token_stream.h"

#include "decoder/a2l/text_encoding.h"

#include <limits>
#include <utility>

namespace tamsel::tools::a2l {

TokenStream::TokenStream(SourceText first, IncludeReader* includes, Diagnostics* diagnostics, ParseLimits limits)
    : includes_(includes), diagnostics_(diagnostics), limits_(limits) {
    bytesRead_ = first.text.size();
    MakeUtf8(&first.text);
    texts_.push_back(std::make_unique<SourceText>(std::move(first)));
    open_.push_back({Tokenizer(texts_.back()->text, 0), 0});
}

void TokenStream::Fail(const Token& at, std::string message) {
    diagnostics_->Fail({FileName(at.file), at.line, std::move(message)});
    open_.clear();
    hasPeeked_ = false;
}

void TokenStream::Warn(const Token& at, std::string message) {
    diagnostics_->Warn({FileName(at.file), at.line, std::move(message)});
}

const Token& TokenStream::Peek() {
    if (!hasPeeked_) {
        peeked_ = Pull();
        hasPeeked_ = true;
    }
    return peeked_;
}

Token TokenStream::Next() {
    if (hasPeeked_) {
        hasPeeked_ = false;
        return peeked_;
    }
    return Pull();
}

Token TokenStream::Pull() {
    while (!open_.empty()) {
        Token token = open_.back().tokenizer.Next();
        if (token.kind == TokenKind::Broken) {
            Fail(token, open_.back().tokenizer.Problem());
            break;
        }
        if (token.kind == TokenKind::End) {
            if (open_.size() == 1) return last_ = token;
            open_.pop_back();  // an included file ends: back to the one that included it
            continue;
        }
        if (token.Is("/include")) {
            Include(token);
            continue;
        }
        return last_ = token;
    }
    Token end = last_;
    end.kind = TokenKind::End;
    end.text = {};
    return end;
}

void TokenStream::Include(const Token& directive) {
    const Token name = open_.back().tokenizer.Next();
    if (name.kind != TokenKind::String && name.kind != TokenKind::Word) {
        Fail(directive, "/include without a file name");
        return;
    }
    const std::string written = StringValue(name);
    if (includes_ == nullptr) {
        Warn(directive, "/include \"" + written +
                            "\" refused: this A2L came from the capture, and what a slave sends may not make Tamsel "
                            "read local files; the rest is read without it");
        return;
    }
    if (static_cast<int>(open_.size()) >= limits_.mostIncludeDepth) {
        Fail(directive, "/include \"" + written + "\" nests files deeper than " +
                            std::to_string(limits_.mostIncludeDepth) + " levels");
        return;
    }
    if (includesFollowed_ >= limits_.mostIncludes) {
        Fail(directive, "/include \"" + written + "\": more than " + std::to_string(limits_.mostIncludes) +
                            " files included in all");
        return;
    }
    ++includesFollowed_;
    auto text = std::make_unique<SourceText>();
    std::string problem;
    const std::uint64_t room = bytesRead_ < limits_.mostBytes ? limits_.mostBytes - bytesRead_ : 0;
    const ReadOutcome outcome = includes_->Read(FileName(directive.file), written, room, text.get(), &problem);
    const std::string named = "/include \"" + written + "\"" +
                              (text->name.empty() || text->name == written ? "" : " (" + text->name + ")");
    if (outcome == ReadOutcome::Missing) {
        // A file that is not there is often only the A2ML that describes
        // IF_DATA (XCPlite writes /include "XCP_104.aml" and never the file):
        // the rest is worth reading, and the warning says what is missing.
        Warn(directive, named + " not read: it " + problem + "; the rest is read without it");
        return;
    }
    if (outcome == ReadOutcome::Failed) {
        Fail(directive, named + ": it " + problem);
        return;
    }
    for (const Open& open : open_) {
        if (texts_[open.file]->identity != text->identity) continue;
        std::string chain;
        for (const Open& link : open_) chain += texts_[link.file]->name + " -> ";
        Fail(directive, "/include \"" + written + "\" includes a file that is being read already: " + chain +
                            text->name);
        return;
    }
    if (texts_.size() > std::numeric_limits<std::uint16_t>::max()) {
        Fail(directive, "too many files");
        return;
    }
    bytesRead_ += text->text.size();
    MakeUtf8(&text->text);
    const auto file = static_cast<std::uint16_t>(texts_.size());
    texts_.push_back(std::move(text));
    open_.push_back({Tokenizer(texts_.back()->text, file), file});
}

}  // namespace tamsel::tools::a2l

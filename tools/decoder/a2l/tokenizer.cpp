#include "decoder/a2l/tokenizer.h"

#include <algorithm>
#include <cstring>

namespace tamsel::tools::a2l {
namespace {

// Space, tabs, line ends and every other control byte separate tokens.
inline bool IsSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string StringValue(const Token& token) {
    if (!token.escaped) return std::string(token.text);
    std::string value;
    value.reserve(token.text.size());
    const std::string_view text = token.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            value += '"';
            ++i;
        } else if (c == '\\' && i + 1 < text.size()) {
            const char escaped = text[++i];
            switch (escaped) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'r': value += '\r'; break;
                case '"':
                case '\\':
                case '\'': value += escaped; break;
                default:
                    value += '\\';
                    value += escaped;
            }
        } else {
            value += c;
        }
    }
    return value;
}

Token Tokenizer::Broken(std::uint32_t line, const char* problem) {
    problem_ = problem;
    at_ = text_.size();
    Token token;
    token.kind = TokenKind::Broken;
    token.file = file_;
    token.line = line;
    return token;
}

Token Tokenizer::Next() {
    const char* const begin = text_.data();
    const std::size_t size = text_.size();
    for (;;) {
        while (at_ < size && IsSpace(begin[at_])) {
            if (begin[at_] == '\n') ++line_;
            ++at_;
        }
        if (at_ + 1 < size && begin[at_] == '/' && begin[at_ + 1] == '*') {
            const std::uint32_t opened = line_;
            std::size_t i = at_ + 2;
            for (;;) {
                const void* star = std::memchr(begin + i, '*', size - i);
                const std::size_t found = star ? static_cast<const char*>(star) - begin : size;
                line_ += static_cast<std::uint32_t>(std::count(begin + i, begin + found, '\n'));
                if (found + 1 >= size) return Broken(opened, "a comment (/*) that is never closed");
                if (begin[found + 1] == '/') {
                    at_ = found + 2;
                    break;
                }
                i = found + 1;
            }
            continue;
        }
        if (at_ + 1 < size && begin[at_] == '/' && begin[at_ + 1] == '/') {
            const void* newline = std::memchr(begin + at_, '\n', size - at_);
            at_ = newline ? static_cast<const char*>(newline) - begin : size;
            continue;
        }
        break;
    }
    Token token;
    token.file = file_;
    token.line = line_;
    if (at_ >= size) return token;

    if (begin[at_] == '"') {
        const std::uint32_t opened = line_;
        std::size_t i = at_ + 1;
        for (;;) {
            while (i < size && begin[i] != '"' && begin[i] != '\\') {
                if (begin[i] == '\n') ++line_;
                ++i;
            }
            if (i >= size) return Broken(opened, "a string that is never closed");
            if (begin[i] == '\\') {
                if (i + 1 < size && begin[i + 1] == '\n') ++line_;
                token.escaped = true;
                i += 2;
                continue;
            }
            // A doubled quote stands for one quote inside the string.
            if (i + 1 < size && begin[i + 1] == '"') {
                token.escaped = true;
                i += 2;
                continue;
            }
            break;
        }
        token.kind = TokenKind::String;
        token.text = std::string_view(begin + at_ + 1, i - at_ - 1);
        at_ = i + 1;
        return token;
    }

    // A word runs to white space, a quote or a comment.
    std::size_t i = at_;
    while (i < size && !IsSpace(begin[i]) && begin[i] != '"' &&
           !(begin[i] == '/' && i + 1 < size && (begin[i + 1] == '*' || begin[i + 1] == '/') && i > at_)) {
        ++i;
    }
    token.kind = TokenKind::Word;
    token.text = std::string_view(begin + at_, i - at_);
    at_ = i;
    return token;
}

}  // namespace tamsel::tools::a2l

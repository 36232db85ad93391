// The words and strings of one A2L text, with the line each starts on.
// Comments (/* */ and //) and white space separate tokens and are dropped.
// Tokens point into the text, which must outlive them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::tools::a2l {

enum class TokenKind : std::uint8_t {
    Word,    // a keyword, a name or a number, as written
    String,  // a quoted string: text holds what is between the quotes
    End,     // the end of the text (or of everything, once reading failed)
    Broken,  // a comment or string that the text ends inside: see Tokenizer::Problem
};

struct Token {
    TokenKind kind = TokenKind::End;
    // Holds backslash escapes or doubled quotes, which StringValue undoes.
    bool escaped = false;
    std::uint16_t file = 0;  // which text of a token stream it comes from
    std::uint32_t line = 0;
    std::string_view text;

    bool Is(std::string_view word) const { return kind == TokenKind::Word && text == word; }
};

// A string token's bytes with its escapes undone: \" \\ \n \t \r \' and a
// doubled quote ("") for a quote. An unknown escape keeps its backslash.
std::string StringValue(const Token& token);

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text, std::uint16_t file = 0) : text_(text), file_(file) {}

    Token Next();
    // After a Broken token: what is wrong, on the token's line.
    const char* Problem() const { return problem_; }

private:
    Token Broken(std::uint32_t line, const char* problem);

    std::string_view text_;
    std::size_t at_ = 0;
    std::uint32_t line_ = 1;
    std::uint16_t file_;
    const char* problem_ = "";
};

}  // namespace tamsel::tools::a2l

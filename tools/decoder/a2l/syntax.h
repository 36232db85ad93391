// The grammar that every A2L block shares: fixed parameters of a type
// (names, strings, numbers, keywords), then optional keywords and nested
// blocks up to the /end that closes it. A reader of one block asks for its
// parameters here and hands the rest to Body; what it does not know, Body
// passes over, and a nested block nobody reads is skipped whole.
//
// Every failure goes to the token stream, which stops there; the functions
// return false from then on and the readers above return at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/a2l/raw_model.h"
#include "decoder/a2l/token_stream.h"

namespace tamsel::tools::a2l {

class Syntax {
public:
    // Deeper than this is no real A2L; the limit keeps a hostile one from
    // piling up state.
    static constexpr int kMostNesting = 64;

    explicit Syntax(TokenStream& in) : in_(in) {}

    TokenStream& Stream() { return in_; }
    bool Failed() const { return in_.Failed(); }
    void Fail(const Token& at, std::string message) { in_.Fail(at, std::move(message)); }
    void Warn(const Token& at, std::string message) { in_.Warn(at, std::move(message)); }
    static Place PlaceOf(const Token& token) { return {token.file, token.line}; }

    // What a failure names before the parameter: "MEASUREMENT x". Each
    // reader sets it for its block (and back, for a block inside another).
    void SetContext(std::string context) { context_ = std::move(context); }
    const std::string& Context() const { return context_; }
    // Context, then `what`: "MEASUREMENT x: ECU_ADDRESS".
    std::string Where(const char* what) const;

    // Fixed parameters; `what` names the parameter in a failure.
    bool Name(std::string* out, const char* what);
    bool Text(std::string* out, const char* what);
    bool Keyword(Token* out, const char* what);
    bool Number(double* out, const char* what);
    bool Unsigned(std::uint64_t* out, const char* what);
    bool Unsigned32(std::uint32_t* out, const char* what);
    bool DataTypeOf(DataType* out, const char* what);
    bool ByteOrderOf(ByteOrder* out, const char* what);
    // MATRIX_DIM's one to six numbers (three in ASAP2 1.6 and before), as
    // many as follow.
    bool Dimensions(std::vector<std::uint32_t>* out, const char* what);
    // The next token is a number (peeked, not taken).
    bool NumberFollows();

    // Reads up to the /end that closes `opening` (the NAME after its
    // /begin, already taken). Each word that is no block goes to onKeyword,
    // which may take its parameters; each nested block's name to onBlock,
    // which reads it with Body and returns true, or returns false to have it
    // skipped. Strings where a keyword could stand are passed over.
    using OnKeyword = std::function<void(const Token& keyword)>;
    using OnBlock = std::function<bool(const Token& name)>;
    bool Body(const Token& opening, const OnKeyword& onKeyword, const OnBlock& onBlock);
    bool Body(const Token& opening, const OnKeyword& onKeyword) {
        return Body(opening, onKeyword, [](const Token&) { return false; });
    }
    // Passes over a block and everything nested in it.
    bool Skip(const Token& opening);

private:
    bool Enter(const Token& at);

    TokenStream& in_;
    int depth_ = 0;
    std::string context_;
};

// Numbers as an A2L writes them: decimal, or hexadecimal after 0x; a sign
// before either; a fraction and an exponent in decimal ones.
bool ParseNumber(std::string_view text, double* out);
bool ParseUnsigned(std::string_view text, std::uint64_t* out);

}  // namespace tamsel::tools::a2l

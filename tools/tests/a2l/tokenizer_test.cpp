// The tokenizer as a table: a text, and the tokens it must give (kind, value
// with escapes undone, line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/a2l/tokenizer.h"

namespace tamsel::tools::a2l {
namespace {

std::string Tokens(std::string_view text) {
    Tokenizer tokenizer(text);
    std::string shown;
    for (int i = 0; i < 100; ++i) {
        const Token token = tokenizer.Next();
        if (!shown.empty()) shown += ' ';
        switch (token.kind) {
            case TokenKind::End: return shown + "END@" + std::to_string(token.line);
            case TokenKind::Broken:
                return shown + "BROKEN@" + std::to_string(token.line) + "(" + tokenizer.Problem() + ")";
            case TokenKind::String: shown += "<" + StringValue(token) + ">"; break;
            case TokenKind::Word: shown += std::string(token.text); break;
        }
        shown += "@" + std::to_string(token.line);
    }
    return shown + " (no end)";
}

struct Case {
    const char* text;
    const char* tokens;
};

TEST(A2lTokenizer, WordsStringsCommentsAndLines) {
    const std::vector<Case> cases = {
        {"/begin MEASUREMENT x \"long\" /end MEASUREMENT",
         "/begin@1 MEASUREMENT@1 x@1 <long>@1 /end@1 MEASUREMENT@1 END@1"},
        {"a /* b\n c */ d // e \"f\n g", "a@1 d@2 g@3 END@3"},
        // A comment or a string ends a word without a space before it.
        {"0x10/*c*/20//d\n\"s\"x", "0x10@1 20@1 <s>@2 x@2 END@2"},
        {"\"say \\\"hi\\\"\" \"a\"\"b\" \"back\\\\slash\" \"tab\\tend\"",
         "<say \"hi\">@1 <a\"b>@1 <back\\slash>@1 <tab\tend>@1 END@1"},
        // An escape the format does not know keeps its backslash.
        {"\"\\q\"", "<\\q>@1 END@1"},
        {"\"\" x \"\"\"\"", "<>@1 x@1 <\">@1 END@1"},
        {"\"two\nlines\" next", "<two\nlines>@1 next@2 END@2"},
        {"-1.5e+3 0xFFFF\r\n\tUBYTE", "-1.5e+3@1 0xFFFF@1 UBYTE@2 END@2"},
        {"/**/x/***/y", "x@1 y@1 END@1"},
        {"", "END@1"},
        // Control bytes, a NUL among them, separate tokens as spaces do.
        {"a\x01" "b", "a@1 b@1 END@1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(A2lTokenizer, WhatIsNeverClosedIsBrokenWhereItOpens) {
    const std::vector<Case> cases = {
        {"a \"never closed\n\n", "a@1 BROKEN@1(a string that is never closed)"},
        {"a\n\"escaped end\\\"", "a@1 BROKEN@2(a string that is never closed)"},
        {"a\nb /* never closed\n*", "a@1 b@2 BROKEN@2(a comment (/*) that is never closed)"},
        {"\"trailing backslash\\", "BROKEN@1(a string that is never closed)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(A2lTokenizer, TheNulInsideAStringIsKept) {
    const std::string text("\"a\0b\"", 5);
    Tokenizer tokenizer(text);
    const Token token = tokenizer.Next();
    ASSERT_EQ(token.kind, TokenKind::String);
    EXPECT_EQ(StringValue(token), std::string("a\0b", 3));
}

}  // namespace
}  // namespace tamsel::tools::a2l

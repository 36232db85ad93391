// An A2L in UTF-16 or UTF-32 (with its byte order mark), or in UTF-8 with
// one, reads as the same file in plain UTF-8 does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "a2l_texts.h"
#include "decoder/a2l/text_encoding.h"

namespace tamsel::tools::a2l {
namespace {

// U+00B0 (two bytes in UTF-8) and U+1F321 (a surrogate pair in UTF-16).
const std::u32string kUnit = U"\u00B0C \U0001F321";

std::string Encoded(const std::u32string& text, int unitBytes, bool bigEndian) {
    std::vector<std::uint32_t> units;
    for (char32_t c : text) {
        if (unitBytes == 2 && c >= 0x10000) {
            units.push_back(0xD800 + ((c - 0x10000) >> 10));
            units.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units.push_back(c);
        }
    }
    std::string out;
    for (std::uint32_t unit : units) {
        for (int k = 0; k < unitBytes; ++k) {
            const int shift = 8 * (bigEndian ? unitBytes - 1 - k : k);
            out += static_cast<char>((unit >> shift) & 0xFF);
        }
    }
    return out;
}

std::u32string Widened(const std::string& ascii) { return std::u32string(ascii.begin(), ascii.end()); }

TEST(A2lEncoding, Utf16AndUtf32WithTheirMarkReadAsUtf8) {
    const std::string ascii = test::InModule(
        "/begin COMPU_METHOD cm \"\" IDENTICAL \"%d\" \"@\" /end COMPU_METHOD\n"
        "/begin MEASUREMENT m \"\" UBYTE cm 0 0 0 1 ECU_ADDRESS 0x10 /end MEASUREMENT");
    const std::size_t at = ascii.find('@');
    const std::u32string text = U"\uFEFF" + Widened(ascii.substr(0, at)) + kUnit + Widened(ascii.substr(at + 1));
    struct Form {
        const char* name;
        int unitBytes;
        bool bigEndian;
    };
    for (const Form& form : {Form{"UTF-16LE", 2, false}, Form{"UTF-16BE", 2, true}, Form{"UTF-32LE", 4, false},
                             Form{"UTF-32BE", 4, true}}) {
        const ParseResult result = ParseA2lText(Encoded(text, form.unitBytes, form.bigEndian), "wide.a2l", nullptr);
        ASSERT_TRUE(result.Ok()) << form.name << ": " << result.error->Text();
        EXPECT_EQ(result.model->Find("m")->unit, "\xC2\xB0" "C \xF0\x9F\x8C\xA1") << form.name;
        EXPECT_EQ(result.model->Find("m")->address, 0x10u) << form.name;
    }
    const ParseResult utf8 =
        ParseA2lText("\xEF\xBB\xBF" + test::InModule("/begin MEASUREMENT m \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 "
                                                     "/end MEASUREMENT"),
                     "bom.a2l", nullptr);
    ASSERT_TRUE(utf8.Ok()) << utf8.error->Text();
    EXPECT_NE(utf8.model->Find("m"), nullptr);
}

TEST(A2lEncoding, WhatDoesNotDecodeBecomesTheReplacementCharacter) {
    struct Case {
        std::string bytes;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {std::string("\xFF\xFE" "a\0\x00\xD8" "b\0", 8), "a\xEF\xBF\xBD" "b"},  // a lone high surrogate
        {std::string("\xFF\xFE" "a\0\x00\xDC", 6), "a\xEF\xBF\xBD"},            // a lone low one, at the end
        {std::string("\xFE\xFF\0a\0", 5), "a\xEF\xBF\xBD"},                     // an odd byte left over
        {std::string("\xFF\xFE\0\0\0\0\x11\0", 8), "\xEF\xBF\xBD"},              // past U+10FFFF
        {"plain ASCII", "plain ASCII"},
    };
    for (const Case& c : cases) {
        std::string text = c.bytes;
        MakeUtf8(&text);
        EXPECT_EQ(text, c.utf8);
    }
}

}  // namespace
}  // namespace tamsel::tools::a2l

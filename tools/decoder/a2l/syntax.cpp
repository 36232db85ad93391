#include "decoder/a2l/syntax.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tamsel::tools::a2l {
namespace {

std::string Shown(const Token& token) {
    switch (token.kind) {
        case TokenKind::End: return "the end of the file";
        case TokenKind::String: return "a string";
        default: break;
    }
    constexpr std::size_t kLongest = 40;
    if (token.text.size() > kLongest) return "'" + std::string(token.text.substr(0, kLongest)) + "...'";
    return "'" + std::string(token.text) + "'";
}

bool IsBlockWord(const Token& token) { return token.Is("/begin") || token.Is("/end"); }

bool IsHexPrefix(std::string_view text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

bool ParseUnsigned(std::string_view text, std::uint64_t* out) {
    int base = 10;
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (IsHexPrefix(text)) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return error == std::errc() && end == text.data() + text.size();
}

bool ParseNumber(std::string_view text, double* out) {
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (IsHexPrefix(digits)) {
        std::uint64_t value = 0;
        if (!ParseUnsigned(digits, &value)) return false;
        *out = negative ? -static_cast<double>(value) : static_cast<double>(value);
        return true;
    }
    if (digits.empty() || digits[0] == '-' || digits[0] == '+') return false;
    // from_chars takes no leading '+', and reads "inf" and "nan", which an
    // A2L never means.
    if (!(digits[0] == '.' || (digits[0] >= '0' && digits[0] <= '9'))) return false;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
        value = std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || end != digits.data() + digits.size()) {
        return false;
    }
    *out = negative ? -value : value;
    return true;
}

bool Syntax::Name(std::string* out, const char* what) {
    const Token token = in_.Next();
    if (token.kind != TokenKind::Word || IsBlockWord(token)) {
        if (!Failed()) Fail(token, Where(what) + " needs a name, not " + Shown(token));
        return false;
    }
    out->assign(token.text);
    return true;
}

bool Syntax::Text(std::string* out, const char* what) {
    const Token token = in_.Next();
    if (token.kind != TokenKind::String) {
        if (!Failed()) Fail(token, Where(what) + " needs a string, not " + Shown(token));
        return false;
    }
    *out = StringValue(token);
    return true;
}

bool Syntax::Keyword(Token* out, const char* what) {
    *out = in_.Next();
    if (out->kind != TokenKind::Word || IsBlockWord(*out)) {
        if (!Failed()) Fail(*out, Where(what) + " needs a keyword, not " + Shown(*out));
        return false;
    }
    return true;
}

bool Syntax::Number(double* out, const char* what) {
    const Token token = in_.Next();
    if (token.kind != TokenKind::Word || !ParseNumber(token.text, out)) {
        if (!Failed()) Fail(token, Where(what) + " needs a number, not " + Shown(token));
        return false;
    }
    return true;
}

bool Syntax::Unsigned(std::uint64_t* out, const char* what) {
    const Token token = in_.Next();
    if (token.kind != TokenKind::Word || !ParseUnsigned(token.text, out)) {
        if (!Failed()) Fail(token, Where(what) + " needs a whole number of 0 or more, not " + Shown(token));
        return false;
    }
    return true;
}

bool Syntax::Unsigned32(std::uint32_t* out, const char* what) {
    const Token token = in_.Next();
    std::uint64_t value = 0;
    if (token.kind != TokenKind::Word || !ParseUnsigned(token.text, &value) ||
        value > std::numeric_limits<std::uint32_t>::max()) {
        if (!Failed()) Fail(token, Where(what) + " needs a whole number from 0 to 4294967295, not " + Shown(token));
        return false;
    }
    *out = static_cast<std::uint32_t>(value);
    return true;
}

bool Syntax::DataTypeOf(DataType* out, const char* what) {
    const Token token = in_.Next();
    const std::optional<DataType> type = token.kind == TokenKind::Word ? DataTypeNamed(token.text) : std::nullopt;
    if (!type) {
        if (!Failed()) Fail(token, Where(what) + " needs a datatype (UBYTE ... FLOAT64_IEEE), not " + Shown(token));
        return false;
    }
    *out = *type;
    return true;
}

bool Syntax::ByteOrderOf(ByteOrder* out, const char* what) {
    const Token token = in_.Next();
    const std::optional<ByteOrder> order = token.kind == TokenKind::Word ? ByteOrderNamed(token.text) : std::nullopt;
    if (!order) {
        if (!Failed()) {
            Fail(token, Where(what) + " needs MSB_LAST, MSB_FIRST, LITTLE_ENDIAN, BIG_ENDIAN, MSB_FIRST_MSW_LAST or "
                               "MSB_LAST_MSW_FIRST, not " + Shown(token));
        }
        return false;
    }
    *out = *order;
    return true;
}

bool Syntax::NumberFollows() {
    const Token& next = in_.Peek();
    double ignored = 0;
    return next.kind == TokenKind::Word && ParseNumber(next.text, &ignored);
}

bool Syntax::Dimensions(std::vector<std::uint32_t>* out, const char* what) {
    out->clear();
    constexpr std::size_t kMostDimensions = 6;
    while (NumberFollows()) {
        std::uint32_t dimension = 0;
        if (!Unsigned32(&dimension, what)) return false;
        if (out->size() == kMostDimensions) {
            Fail(in_.Peek(), Where(what) + " has more than " + std::to_string(kMostDimensions) + " dimensions");
            return false;
        }
        out->push_back(dimension);
    }
    if (out->empty()) {
        const Token token = in_.Next();
        if (!Failed()) Fail(token, Where(what) + " needs at least one dimension, not " + Shown(token));
        return false;
    }
    return true;
}

std::string Syntax::Where(const char* what) const {
    return context_.empty() ? std::string(what) : context_ + ": " + what;
}

bool Syntax::Enter(const Token& at) {
    if (depth_ >= kMostNesting) {
        Fail(at, "blocks nested deeper than " + std::to_string(kMostNesting) + " levels");
        return false;
    }
    ++depth_;
    return true;
}

bool Syntax::Body(const Token& opening, const OnKeyword& onKeyword, const OnBlock& onBlock) {
    if (!Enter(opening)) return false;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{depth_};
    for (;;) {
        const Token token = in_.Next();
        if (token.kind == TokenKind::End) {
            if (!Failed()) {
                Fail(token, "the file ends inside /begin " + std::string(opening.text) + " (line " +
                                std::to_string(opening.line) + ")");
            }
            return false;
        }
        if (token.Is("/end")) {
            const Token name = in_.Next();
            if (name.kind == TokenKind::Word && name.text == opening.text) return true;
            if (!Failed()) {
                Fail(token, "/end " + (name.kind == TokenKind::Word ? std::string(name.text) : Shown(name)) +
                                " where /begin " + std::string(opening.text) + " (line " +
                                std::to_string(opening.line) + ") is open");
            }
            return false;
        }
        if (token.Is("/begin")) {
            const Token name = in_.Next();
            if (name.kind != TokenKind::Word || IsBlockWord(name)) {
                if (!Failed()) Fail(token, "/begin needs a block name, not " + Shown(name));
                return false;
            }
            if (!onBlock(name) && !Failed()) Skip(name);
            if (Failed()) return false;
            continue;
        }
        if (token.kind == TokenKind::Word) onKeyword(token);
        if (Failed()) return false;
    }
}

bool Syntax::Skip(const Token& opening) {
    // Iterative, with the open names on a list of its own: a skipped block
    // can nest as deep as the limit without the call stack growing.
    if (!Enter(opening)) return false;
    std::vector<Token> open{opening};
    struct Leave {
        int& depth;
        std::vector<Token>& open;
        ~Leave() { depth -= static_cast<int>(open.size()); }
    } leave{depth_, open};
    while (!open.empty()) {
        const Token token = in_.Next();
        if (token.kind == TokenKind::End) {
            if (!Failed()) {
                Fail(token, "the file ends inside /begin " + std::string(open.back().text) + " (line " +
                                std::to_string(open.back().line) + ")");
            }
            return false;
        }
        if (token.Is("/begin")) {
            const Token name = in_.Next();
            if (name.kind != TokenKind::Word || IsBlockWord(name)) {
                if (!Failed()) Fail(token, "/begin needs a block name, not " + Shown(name));
                return false;
            }
            if (!Enter(name)) return false;
            open.push_back(name);
        } else if (token.Is("/end")) {
            const Token name = in_.Next();
            if (name.kind != TokenKind::Word || name.text != open.back().text) {
                if (!Failed()) {
                    Fail(token, "/end " + (name.kind == TokenKind::Word ? std::string(name.text) : Shown(name)) +
                                    " where /begin " + std::string(open.back().text) + " (line " +
                                    std::to_string(open.back().line) + ") is open");
                }
                return false;
            }
            open.pop_back();
            --depth_;
        }
    }
    return true;
}

}  // namespace tamsel::tools::a2l

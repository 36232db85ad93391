// The A2L parser over any text. The input is an A2L whose /include lines
// find two files in memory: "a", the input itself (a cycle), and "b", the
// input from its middle on. It is read three ways: with those includes,
// refusing includes as an A2L from the capture does, and cut at a point
// its first bytes choose. Each must end with a model or one error that says
// FILE:LINE of a text it read. A model must answer by address what its
// symbols say: the symbol that holds each address holds it, an entry split
// around a symbol gives pieces that cover the entry exactly, in order, each
// named one being its symbol's bytes; and a value can be read from any
// bytes of a symbol's size, and not from fewer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/a2l/parser.h"
#include "decoder/a2l/value_reader.h"

namespace {

namespace a2l = tamsel::tools::a2l;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Includes final : a2l::IncludeReader {
    std::string_view input;
    a2l::ReadOutcome Read(const std::string&, const std::string& written, std::uint64_t mostBytes,
                          a2l::SourceText* out, std::string* problem) override {
        out->name = written;
        out->identity = written;
        if (written == "a") {
            out->text.assign(input);
        } else if (written == "b") {
            out->text.assign(input.substr(input.size() / 2));
        } else {
            *problem = "does not exist";
            return a2l::ReadOutcome::Missing;
        }
        if (out->text.size() > mostBytes) {
            *problem = "is too large";
            return a2l::ReadOutcome::Failed;
        }
        return a2l::ReadOutcome::Read;
    }
};

void CheckResult(const a2l::ParseResult& result, const std::string& name) {
    Check(result.Ok() != result.error.has_value());
    if (result.error) {
        const std::string& file = result.error->file;
        Check(file == name || file == "a" || file == "b");
        Check(result.error->line >= 1);
        Check(!result.error->message.empty());
        return;
    }
    Check(result.warnings.size() <= a2l::Diagnostics::kMostWarnings);
    for (const a2l::Diagnostic& warning : result.warnings) Check(warning.line >= 1 && !warning.message.empty());
}

void CheckModel(const a2l::Model& model, const std::uint8_t* data, std::size_t size) {
    std::vector<a2l::Piece> pieces;
    a2l::SymbolValue value;
    std::vector<std::uint8_t> bytes;
    std::size_t checked = 0;
    for (const a2l::Symbol& symbol : model.Symbols()) {
        if (++checked > 64) break;
        Check(model.Find(symbol.name) != nullptr);
        if (!symbol.hasAddress || symbol.size == 0 || symbol.address > (std::uint64_t{1} << 62)) continue;

        const a2l::SymbolPlace place = model.Containing(symbol.extension, symbol.address);
        Check(place.symbol != nullptr);
        Check(place.symbol->extension == symbol.extension);
        Check(place.symbol->address + place.offset == symbol.address);
        Check(place.offset < place.symbol->size);

        // An entry a little larger than the symbol on both sides.
        const std::uint64_t start = symbol.address >= 3 ? symbol.address - 3 : 0;
        const std::uint64_t length = symbol.address - start + std::min<std::uint64_t>(symbol.size, 1 << 20) + 3;
        model.Split(symbol.extension, start, length, &pieces);
        std::uint64_t covered = start;
        const a2l::Piece* previous = nullptr;
        for (const a2l::Piece& piece : pieces) {
            Check(piece.size > 0);
            // A bit field beside the symbol it shares its bytes with; else the next bytes.
            const bool sameBytes = previous && previous->symbol && piece.symbol &&
                                   piece.address == previous->address && piece.size == previous->size;
            Check(sameBytes || piece.address == covered);
            if (piece.symbol) {
                Check(piece.symbol->address == piece.address && piece.symbol->size == piece.size);
                Check(piece.symbol->extension == symbol.extension);
            }
            covered = piece.address + piece.size;
            previous = &piece;
        }
        Check(covered == start + length);

        if (symbol.size <= 4096) {
            bytes.assign(data, data + std::min<std::size_t>(size, symbol.size));
            bytes.resize(symbol.size, 0x5A);
            if (a2l::ReadValue(symbol, bytes.data(), bytes.size(), a2l::ByteOrder::BigEndian, &value)) {
                Check(symbol.readable);
                Check(value.ascii.has_value() || value.elements.size() == symbol.elements);
            } else {
                Check(!symbol.readable);
            }
            Check(!a2l::ReadValue(symbol, bytes.data(), bytes.size() - 1, a2l::ByteOrder::LittleEndian, &value));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    a2l::ParseLimits limits;
    limits.mostBytes = 1 << 20;
    limits.mostLaidOutSymbols = 20000;

    Includes includes;
    includes.input = input;
    const a2l::ParseResult withIncludes = a2l::ParseA2lText(input, "top", &includes, limits);
    CheckResult(withIncludes, "top");
    if (withIncludes.model) CheckModel(*withIncludes.model, data, size);

    const a2l::ParseResult captured = a2l::ParseA2lText(input, "captured", nullptr, limits);
    CheckResult(captured, "captured");
    if (captured.model) CheckModel(*captured.model, data, size);

    if (size >= 2) {
        const std::size_t cut = (data[0] | data[1] << 8) % size;
        const a2l::ParseResult part = a2l::ParseA2lText(input.substr(0, cut), "part", nullptr, limits);
        CheckResult(part, "part");
    }
    return 0;
}

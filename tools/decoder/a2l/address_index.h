// The symbols of an A2L by where they lie in the ECU's memory: address
// extension, then address. It answers what the decoder asks of an address
// range (a command's MTA, an ODT entry) without walking every symbol.
#pragma once

#include <cstdint>
#include <vector>

#include "decoder/a2l/symbol.h"

namespace tamsel::tools::a2l {

// Where an address falls: the symbol whose bytes hold it, and its offset there.
struct SymbolPlace {
    const Symbol* symbol = nullptr;
    std::uint64_t offset = 0;
};

// One part of a split range: a whole symbol, or (symbol null) bytes that no
// whole symbol covers.
struct Piece {
    const Symbol* symbol = nullptr;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};

class AddressIndex {
public:
    // The symbols must stay where they are for as long as the index is used.
    void Build(const std::vector<Symbol>& symbols);

    // Every symbol wholly inside [address, address + size), by address.
    std::vector<const Symbol*> Within(std::uint32_t extension, std::uint64_t address, std::uint64_t size) const;
    // Of the symbols that hold the address, the one that starts last (the
    // innermost); at one start, a measurement before a characteristic, then
    // the smaller.
    SymbolPlace Containing(std::uint32_t extension, std::uint64_t address) const;
    // The range in address order: a piece per symbol wholly inside, and an
    // unnamed piece per run of bytes between them. Where symbols overlap, the
    // one that starts first wins; at one start, a measurement before a
    // characteristic, then the larger. The other measurements of the winner's
    // very bytes that have a BIT_MASK show beside it.
    void Split(std::uint32_t extension, std::uint64_t address, std::uint64_t size, std::vector<Piece>* pieces) const;

private:
    struct Entry {
        std::uint32_t extension;
        std::uint64_t start;
        std::uint64_t end;  // past the last byte
        const Symbol* symbol;
    };
    // The first entry at (extension, address) or after it.
    std::size_t LowerBound(std::uint32_t extension, std::uint64_t address) const;

    std::vector<Entry> entries_;  // by extension, start, then the order Split prefers
    // For each entry, the nearest one before it (of its extension) that ends
    // after it does, or kNone. Looking for what holds an address, an entry
    // that ends before it rules out every entry between it and that one: so
    // Containing steps over blocks full of small symbols at once.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> reachesFurther_;
};

}  // namespace tamsel::tools::a2l

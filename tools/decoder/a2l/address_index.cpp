#include "decoder/a2l/address_index.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace tamsel::tools::a2l {
namespace {

// At one start, the order Split prefers: what a master measures (a
// MEASUREMENT) before what it calibrates, the larger before the smaller (it
// leaves fewer bytes unnamed), the whole value before its bit fields.
bool SplitPrefers(const Symbol& a, const Symbol& b) {
    const auto key = [](const Symbol& s) {
        return std::make_tuple(s.kind != Symbol::Kind::Measurement, ~s.size, s.bitMask.has_value());
    };
    const auto ka = key(a);
    const auto kb = key(b);
    if (ka != kb) return ka < kb;
    return a.name < b.name;
}

}  // namespace

void AddressIndex::Build(const std::vector<Symbol>& symbols) {
    entries_.clear();
    reachesFurther_.clear();
    for (const Symbol& symbol : symbols) {
        if (!symbol.hasAddress || symbol.size == 0) continue;
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - symbol.address;
        entries_.push_back({symbol.extension, symbol.address, symbol.address + std::min(symbol.size, room), &symbol});
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        if (a.extension != b.extension) return a.extension < b.extension;
        if (a.start != b.start) return a.start < b.start;
        return SplitPrefers(*a.symbol, *b.symbol);
    });
    // A stack of the entries not yet reached past, ends falling from the bottom.
    reachesFurther_.assign(entries_.size(), kNone);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i > 0 && entries_[i - 1].extension != entries_[i].extension) open.clear();
        while (!open.empty() && entries_[open.back()].end <= entries_[i].end) open.pop_back();
        if (!open.empty()) reachesFurther_[i] = open.back();
        open.push_back(i);
    }
}

std::size_t AddressIndex::LowerBound(std::uint32_t extension, std::uint64_t address) const {
    return static_cast<std::size_t>(
        std::lower_bound(entries_.begin(), entries_.end(), std::make_pair(extension, address),
                         [](const Entry& e, const std::pair<std::uint32_t, std::uint64_t>& key) {
                             return std::make_pair(e.extension, e.start) < key;
                         }) -
        entries_.begin());
}

std::vector<const Symbol*> AddressIndex::Within(std::uint32_t extension, std::uint64_t address,
                                                std::uint64_t size) const {
    std::vector<const Symbol*> found;
    const std::uint64_t end = address + std::min(size, std::numeric_limits<std::uint64_t>::max() - address);
    for (std::size_t i = LowerBound(extension, address);
         i < entries_.size() && entries_[i].extension == extension && entries_[i].start < end; ++i) {
        if (entries_[i].end <= end) found.push_back(entries_[i].symbol);
    }
    return found;
}

SymbolPlace AddressIndex::Containing(std::uint32_t extension, std::uint64_t address) const {
    // The last entry that starts at or before the address; then back, over
    // every entry that cannot reach it.
    const std::size_t after = static_cast<std::size_t>(
        std::upper_bound(entries_.begin(), entries_.end(), std::make_pair(extension, address),
                         [](const std::pair<std::uint32_t, std::uint64_t>& key, const Entry& e) {
                             return key < std::make_pair(e.extension, e.start);
                         }) -
        entries_.begin());
    if (after == 0 || entries_[after - 1].extension != extension) return {};
    std::size_t j = after - 1;
    while (entries_[j].end <= address) {
        j = reachesFurther_[j];
        if (j == kNone) return {};
    }
    // The innermost start that holds the address; of the entries that start
    // there and hold it (the ones before j), the most specific.
    const Entry* best = &entries_[j];
    const auto key = [](const Entry& e) {
        return std::make_tuple(e.symbol->kind != Symbol::Kind::Measurement, e.end, e.symbol->bitMask.has_value());
    };
    for (std::size_t k = j; k-- > 0 && entries_[k].extension == extension && entries_[k].start == best->start;) {
        if (entries_[k].end > address && key(entries_[k]) <= key(*best)) best = &entries_[k];
    }
    return {best->symbol, address - best->start};
}

void AddressIndex::Split(std::uint32_t extension, std::uint64_t address, std::uint64_t size,
                         std::vector<Piece>* pieces) const {
    pieces->clear();
    const std::uint64_t end = address + std::min(size, std::numeric_limits<std::uint64_t>::max() - address);
    std::uint64_t covered = address;
    for (std::size_t i = LowerBound(extension, address);
         i < entries_.size() && entries_[i].extension == extension && entries_[i].start < end; ++i) {
        const Entry& entry = entries_[i];
        if (entry.start < covered || entry.end > end) continue;  // overlaps a winner, or cut by the edge
        if (entry.start > covered) pieces->push_back({nullptr, covered, entry.start - covered});
        pieces->push_back({entry.symbol, entry.start, entry.end - entry.start});
        for (std::size_t k = i + 1;
             k < entries_.size() && entries_[k].extension == extension && entries_[k].start == entry.start; ++k) {
            const Symbol& other = *entries_[k].symbol;
            if (entries_[k].end == entry.end && other.kind == Symbol::Kind::Measurement && other.bitMask) {
                pieces->push_back({&other, entry.start, entry.end - entry.start});
            }
        }
        covered = entry.end;
    }
    if (covered < end) pieces->push_back({nullptr, covered, end - covered});
}

}  // namespace tamsel::tools::a2l

#include "decoder/a2l/model.h"

namespace tamsel::tools::a2l {

const Symbol* Model::Find(std::string_view name) const {
    const auto found = symbolsByName_.find(name);
    return found == symbolsByName_.end() ? nullptr : found->second;
}

const Conversion* Model::FindConversion(std::string_view name) const {
    const auto found = conversionsByName_.find(name);
    return found == conversionsByName_.end() ? nullptr : found->second;
}

std::string Model::SymbolText(std::uint32_t extension, std::uint64_t address) const {
    const SymbolPlace place = index_.Containing(extension, address);
    if (place.symbol == nullptr) return "";
    if (place.offset == 0) return place.symbol->name;
    return place.symbol->name + "+" + std::to_string(place.offset);
}

}  // namespace tamsel::tools::a2l

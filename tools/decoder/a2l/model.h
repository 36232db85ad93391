// What an A2L file tells the decoder, once read: the ECU's measurements and
// characteristics with their addresses, sizes, datatypes and conversions, and
// the DAQ settings of its IF_DATA XCP. Names, texts and units are owned here;
// everything the lookups and the conversions hand out points into a Model and
// lives as long as it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decoder/a2l/address_index.h"
#include "decoder/a2l/symbol.h"
#include "decoder/a2l/xcp_settings.h"

namespace tamsel::tools::a2l {

class Model {
public:
    Model() = default;
    Model(Model&&) = default;
    Model& operator=(Model&&) = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const std::vector<Symbol>& Symbols() const { return symbols_; }
    std::size_t MeasurementCount() const { return measurementCount_; }
    std::size_t CharacteristicCount() const { return symbols_.size() - measurementCount_; }
    const Symbol* Find(std::string_view name) const;
    const Conversion* FindConversion(std::string_view name) const;

    // MOD_COMMON's BYTE_ORDER: the order of the ECU's data.
    std::optional<ByteOrder> DataByteOrder() const { return dataByteOrder_; }
    const XcpSettings& Xcp() const { return xcp_; }

    // By address: see AddressIndex.
    std::vector<const Symbol*> Within(std::uint32_t extension, std::uint64_t address, std::uint64_t size) const {
        return index_.Within(extension, address, size);
    }
    SymbolPlace Containing(std::uint32_t extension, std::uint64_t address) const {
        return index_.Containing(extension, address);
    }
    void Split(std::uint32_t extension, std::uint64_t address, std::uint64_t size, std::vector<Piece>* pieces) const {
        index_.Split(extension, address, size, pieces);
    }
    // What a command's address reads as: "name", or "name+offset" (the
    // offset in bytes, decimal) inside one; empty where no symbol is.
    std::string SymbolText(std::uint32_t extension, std::uint64_t address) const;

private:
    friend class ModelBuilder;

    // Both are filled once and never grow after: symbols point at their
    // conversion, the indexes at both.
    std::vector<Conversion> conversions_;
    std::vector<Symbol> symbols_;
    std::size_t measurementCount_ = 0;
    std::optional<ByteOrder> dataByteOrder_;
    XcpSettings xcp_;
    AddressIndex index_;
    std::unordered_map<std::string_view, const Symbol*> symbolsByName_;
    std::unordered_map<std::string_view, const Conversion*> conversionsByName_;
};

}  // namespace tamsel::tools::a2l

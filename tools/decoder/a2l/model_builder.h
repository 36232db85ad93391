// Turns the definitions as read into the Model the decoder asks: resolves
// each symbol's COMPU_METHOD and RECORD_LAYOUT, each conversion's table and
// unit, lays each INSTANCE's structure out at its address, and indexes the
// result by address and by name. What cannot be resolved is left unscaled or
// out, with a warning; it never refuses the file.
#pragma once

#include <string_view>
#include <unordered_map>

#include "decoder/a2l/model.h"
#include "decoder/a2l/raw_model.h"
#include "decoder/a2l/token_stream.h"

namespace tamsel::tools::a2l {

class ModelBuilder {
public:
    static constexpr int kMostStructureNesting = 16;

    // Of symbols laid out from structures (an INSTANCE of an array of them
    // has one per element and component), `mostLaidOut` are made, then the
    // rest are left out.
    ModelBuilder(RawModel& raw, TokenStream& stream, std::size_t mostLaidOut)
        : raw_(raw), stream_(stream), mostLaidOut_(mostLaidOut) {}
    Model Build();

private:
    void BuildConversions();
    const Conversion* ConversionNamed(const std::string& name, const std::string& user, const Place& place);
    bool FromMeasurement(const RawMeasurement& raw, Symbol* symbol);
    bool FromCharacteristic(const RawCharacteristic& raw, Symbol* symbol);
    void Expand(const std::string& name, const std::string& typedefName, std::uint64_t address,
                std::uint32_t extension, const std::vector<std::uint32_t>& dimensions, const Place& place, int depth);
    void Warn(const Place& place, std::string message);

    RawModel& raw_;
    TokenStream& stream_;
    Model model_;
    std::unordered_map<std::string_view, const RawRecordLayout*> layouts_;
    std::unordered_map<std::string_view, const RawStructure*> structures_;
    std::unordered_map<std::string_view, const RawMeasurement*> typedefMeasurements_;
    std::unordered_map<std::string_view, const RawCharacteristic*> typedefCharacteristics_;
    std::size_t mostLaidOut_;
    std::size_t laidOut_ = 0;  // symbols tried from structures, made or not
    bool warnedLaidOut_ = false;
    void WarnLaidOut(const std::string& name, const Place& place);
};

}  // namespace tamsel::tools::a2l

#include "decoder/a2l_naming.h"

#include <fmt/format.h>

#include "decoder/a2l/parser.h"

namespace tamsel::tools {
namespace {

daq::SignalValue SignalValueOf(const std::optional<a2l::Number>& number) {
    daq::SignalValue value;
    if (!number) return value;
    switch (number->kind) {
        case a2l::Number::Kind::Unsigned:
            value.kind = daq::SignalValue::Kind::Unsigned;
            value.unsignedValue = number->unsignedValue;
            break;
        case a2l::Number::Kind::Signed:
            value.kind = daq::SignalValue::Kind::Signed;
            value.signedValue = number->signedValue;
            break;
        case a2l::Number::Kind::Real:
            value.kind = daq::SignalValue::Kind::Real;
            value.realValue = number->realValue;
            break;
    }
    return value;
}

std::optional<std::string_view> UnitOf(const a2l::Symbol& symbol) {
    if (symbol.unit.empty()) return std::nullopt;
    return std::string_view(symbol.unit);
}

// Bytes no symbol covers: as the DAQ decoder shows an entry, an unsigned
// value in the slave's order, up to 8 bytes.
daq::SignalValue UnsignedOf(const std::uint8_t* bytes, std::size_t size, a2l::ByteOrder order) {
    if (size == 0 || size > 8) return {};
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t k = order == a2l::ByteOrder::BigEndian ? i : size - 1 - i;
        value = value << 8 | bytes[k];
    }
    return daq::SignalValue::Unsigned(value);
}

}  // namespace

daq::DaqSettings DaqSettingsOf(const a2l::Model& model) {
    daq::DaqSettings settings;
    const a2l::XcpSettings& xcp = model.Xcp();
    if (xcp.identification) {
        using Id = a2l::XcpSettings::Identification;
        switch (*xcp.identification) {
            case Id::Absolute: settings.idField = daq::IdField::Absolute; break;
            case Id::RelativeByte: settings.idField = daq::IdField::RelativeByte; break;
            case Id::RelativeWord: settings.idField = daq::IdField::RelativeWord; break;
            case Id::RelativeWordAligned: settings.idField = daq::IdField::RelativeAligned; break;
        }
    }
    if (xcp.timestamp) {
        daq::TimestampSetting timestamp;
        timestamp.size = static_cast<std::uint8_t>(xcp.timestamp->sizeBytes);
        timestamp.unit = xcp.timestamp->unitCode;
        timestamp.ticks = xcp.timestamp->ticks;
        settings.timestamp = timestamp;
    }
    // The protocol's order, which CONNECT would give; else the ECU's data's.
    const std::optional<a2l::ByteOrder> order = xcp.byteOrder ? xcp.byteOrder : model.DataByteOrder();
    if (order == a2l::ByteOrder::LittleEndian) settings.byteOrder = daq::ByteOrder::Intel;
    if (order == a2l::ByteOrder::BigEndian) settings.byteOrder = daq::ByteOrder::Motorola;
    return settings;
}

bool A2lNaming::TakeUploaded(std::string text, std::vector<std::string>& notes) {
    a2l::ParseResult result = a2l::ParseCapturedA2l(text, "the uploaded A2L");
    const std::size_t size = text.size();
    uploadedText_ = std::move(text);
    if (!result.Ok()) {
        notes.push_back(fmt::format("A2L: the slave uploaded one ({} bytes, GET_ID) that cannot be used: {}", size,
                                    result.error ? result.error->Text() : "refused"));
        return false;
    }
    const a2l::Model& model = *result.model;
    if (user_) {
        notes.push_back(fmt::format("A2L: the slave uploaded one ({} bytes, {} measurements, GET_ID); the one "
                                    "given with --a2l is kept",
                                    size, model.MeasurementCount()));
        return false;
    }
    notes.push_back(fmt::format("A2L: taken from the capture (GET_ID and UPLOAD): {} bytes, {} measurements, {} "
                                "characteristics; names and values from it on",
                                size, model.MeasurementCount(), model.CharacteristicCount()));
    for (std::size_t i = 0; i < result.warnings.size() && i < kMostWarningNotes; ++i) {
        notes.push_back("A2L: " + result.warnings[i].Text());
    }
    const std::size_t more = result.warnings.size() + result.warningsLeftOut;
    if (more > kMostWarningNotes) notes.push_back(fmt::format("A2L: {} warnings more", more - kMostWarningNotes));
    uploaded_.emplace(std::move(*result.model));
    return true;
}

std::string_view A2lNaming::Stored(std::string text) {
    if (textsUsed_ == texts_.size()) texts_.emplace_back();
    std::string& slot = texts_[textsUsed_++];
    slot = std::move(text);
    return slot;
}

std::string A2lNaming::SymbolOf(const MemoryPlace& place) const {
    const a2l::Model* model = Active();
    return model ? model->SymbolText(place.extension, place.address) : std::string();
}

void A2lNaming::NameBit(daq::Signal& signal) {
    const a2l::Model& model = *Active();
    for (const a2l::Symbol* symbol : model.Within(signal.extension, signal.address, 1)) {
        if (symbol->kind != a2l::Symbol::Kind::Measurement || symbol->bitMask != (std::uint64_t{1} << *signal.bit)) {
            continue;
        }
        signal.name = std::string_view(symbol->name);
        signal.unit = UnitOf(*symbol);
        if (signal.value.kind == daq::SignalValue::Kind::Unsigned) {
            a2l::ElementValue element;
            element.raw = a2l::Number::Unsigned(signal.value.unsignedValue);
            a2l::Convert(symbol->conversion, symbol->lowerLimit, symbol->upperLimit, &element);
            signal.value = SignalValueOf(element.physical);
            signal.text = element.text;
        }
        return;
    }
}

void A2lNaming::AddPiece(const std::vector<std::uint8_t>& bytes, const a2l::Piece& piece, std::uint8_t extension,
                         std::size_t rawOffset, bool reached, daq::DaqFields& daq, a2l::ByteOrder order) {
    const auto add = [&](std::uint64_t address, std::uint64_t size, std::size_t offset) -> daq::Signal& {
        daq::Signal& signal = daq.AddSignal();
        signal.address = static_cast<std::uint32_t>(address);
        signal.extension = extension;
        signal.size = static_cast<std::uint16_t>(size);
        if (reached) {
            signal.rawOffset = static_cast<std::uint32_t>(offset);
            signal.rawLength = static_cast<std::uint16_t>(size);
        }
        return signal;
    };
    const a2l::Symbol* symbol = piece.symbol;
    if (symbol == nullptr) {
        daq::Signal& signal = add(piece.address, piece.size, rawOffset);
        if (reached) signal.value = UnsignedOf(bytes.data() + rawOffset, piece.size, order);
        return;
    }
    const bool read = reached && a2l::ReadValue(*symbol, bytes.data() + rawOffset, piece.size, order, &value_);
    const bool perElement = read && value_.elements.size() > 1 && value_.elements.size() <= kMostElementSignals;
    if (!perElement) {
        daq::Signal& signal = add(piece.address, piece.size, rawOffset);
        signal.name = std::string_view(symbol->name);
        signal.unit = UnitOf(*symbol);
        if (!read) return;
        if (value_.ascii) {
            signal.text = Stored(*value_.ascii);
        } else if (value_.elements.size() == 1) {
            signal.value = SignalValueOf(value_.elements[0].physical);
            signal.text = value_.elements[0].text;
        }
        return;
    }
    // An array: a signal per element, name[i].
    const std::size_t elementSize = a2l::SizeOf(symbol->dataType);
    for (std::size_t i = 0; i < value_.elements.size(); ++i) {
        daq::Signal& signal = add(piece.address + i * elementSize, elementSize, rawOffset + i * elementSize);
        signal.name = Stored(symbol->name + "[" + std::to_string(i) + "]");
        signal.unit = UnitOf(*symbol);
        signal.value = SignalValueOf(value_.elements[i].physical);
        signal.text = value_.elements[i].text;
    }
}

void A2lNaming::NameSignals(const std::vector<std::uint8_t>& bytes, daq::DaqFields& daq, a2l::ByteOrder order) {
    const a2l::Model* model = Active();
    if (model == nullptr || !daq.hasSignals) return;
    entries_.assign(daq.begin(), daq.end());
    daq.signalCount = 0;
    for (const daq::Signal& entry : entries_) {
        if (entry.bit) {
            daq::Signal& signal = daq.AddSignal();
            signal = entry;
            NameBit(signal);
            continue;
        }
        model->Split(entry.extension, entry.address, entry.size, &pieces_);
        for (const a2l::Piece& piece : pieces_) {
            AddPiece(bytes, piece, entry.extension, entry.rawOffset + (piece.address - entry.address),
                     entry.rawLength != 0, daq, order);
        }
    }
}

void A2lNaming::AddMemorySignals(const std::vector<std::uint8_t>& bytes, const MemoryAccess& access,
                                 daq::DaqFields& daq, a2l::ByteOrder order) {
    const a2l::Model* model = Active();
    if (model == nullptr || !access.at || access.dataSize == 0 || access.dataOffset + access.dataSize > bytes.size()) {
        return;
    }
    daq.hasSignals = true;
    model->Split(access.at->extension, access.at->address, access.dataSize, &pieces_);
    for (const a2l::Piece& piece : pieces_) {
        AddPiece(bytes, piece, access.at->extension, access.dataOffset + (piece.address - access.at->address), true,
                 daq, order);
    }
}

}  // namespace tamsel::tools

// What an A2L gives the decoded records: names, physical values, units and
// texts for the signals of DAQ and STIM packets and for the memory that
// commands read and write, and the name of the address a command names.
// The A2L is the user's (--a2l), or else the one the slave uploaded in the
// capture, from then on; the user's wins.
//
// Names, units and texts point into the A2L and into storage of this class:
// they hold until the next record is decoded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/a2l/model.h"
#include "decoder/a2l/value_reader.h"
#include "decoder/daq/daq_fields.h"
#include "decoder/daq/daq_settings.h"
#include "decoder/memory_access.h"

namespace tamsel::tools {

// What an A2L's IF_DATA XCP and MOD_COMMON say of the DAQ settings.
daq::DaqSettings DaqSettingsOf(const a2l::Model& model);

class A2lNaming {
public:
    // An array of more elements than this is one signal without a value,
    // not a signal per element.
    static constexpr std::uint64_t kMostElementSignals = 256;
    // How many of an uploaded A2L's warnings are noted.
    static constexpr std::size_t kMostWarningNotes = 10;

    explicit A2lNaming(std::shared_ptr<const a2l::Model> user) : user_(std::move(user)) {}

    // The A2L in use, or null.
    const a2l::Model* Active() const { return user_ ? user_.get() : uploaded_ ? &*uploaded_ : nullptr; }
    bool FromUser() const { return user_ != nullptr; }

    // Before each record: what the last one was given is no longer needed.
    void BeginRecord() { textsUsed_ = 0; }

    // An A2L the slave uploaded: read as outside input, and used unless the
    // user gave one. What came of it goes to `notes`. True when it is used
    // from now on.
    bool TakeUploaded(std::string text, std::vector<std::string>& notes);
    // The uploaded A2L's text, once one was taken (read or not).
    const std::string* UploadedText() const { return uploadedText_ ? &*uploadedText_ : nullptr; }

    // Splits each entry of a decoded DAQ or STIM packet into the signals its
    // symbols make (docs/daq.md), named and scaled, in `order`.
    void NameSignals(const std::vector<std::uint8_t>& bytes, daq::DaqFields& daq, a2l::ByteOrder order);
    // The memory a command writes or its answer reads, as signals.
    void AddMemorySignals(const std::vector<std::uint8_t>& bytes, const MemoryAccess& access, daq::DaqFields& daq,
                          a2l::ByteOrder order);
    // "name" or "name+offset" for an address; empty where no symbol is.
    std::string SymbolOf(const MemoryPlace& place) const;

private:
    // One piece of memory: its symbol's signals, or an unnamed one.
    void AddPiece(const std::vector<std::uint8_t>& bytes, const a2l::Piece& piece, std::uint8_t extension,
                  std::size_t rawOffset, bool reached, daq::DaqFields& daq, a2l::ByteOrder order);
    void NameBit(daq::Signal& signal);
    std::string_view Stored(std::string text);

    std::shared_ptr<const a2l::Model> user_;
    std::optional<a2l::Model> uploaded_;
    std::optional<std::string> uploadedText_;

    // Kept from record to record.
    std::vector<daq::Signal> entries_;
    std::vector<a2l::Piece> pieces_;
    a2l::SymbolValue value_;
    // Texts made for one record (an element's name, an ASCII value).
    std::deque<std::string> texts_;
    std::size_t textsUsed_ = 0;
};

}  // namespace tamsel::tools

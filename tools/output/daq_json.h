// The JSON forms that jsonl and csv share for what the DAQ decoder adds: a
// record's signals as one JSON list, strings escaped, and numbers that are not
// integers. Laid out in place; nothing allocated once the buffer has grown.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "decoder/daq/daq_fields.h"

namespace tamsel::tools {

// A JSON string of valid UTF-8 `text`: quote, backslash and control
// characters escaped.
void AppendJsonString(fmt::memory_buffer& out, std::string_view text);
// The shortest form that reads back as the same double; null for NaN and
// the infinities, which JSON has no numbers for.
void AppendJsonReal(fmt::memory_buffer& out, double value);
// What a signal's JSON begins with up to its bytes, `{"name":null,
// "address":65568,"extension":0,"size":4,"bit":null,"raw":"`, the same for
// every packet of its ODT: kept for the signals seen last, so that a writer
// copies it instead of laying it out again.
class SignalOpenings {
public:
    static constexpr std::size_t kLongest = 120;
    // The opening of `signal`, laid out the first time; null when it is too
    // long to keep (a long name).
    const std::string_view* Find(const daq::Signal& signal);

private:
    struct Slot {
        bool used = false;
        std::uint32_t address = 0;
        std::uint16_t size = 0;
        std::uint8_t extension = 0;
        std::optional<std::uint8_t> bit;
        std::optional<std::string_view> name;
        char text[kLongest] = {};
        std::string_view opening;
    };
    std::array<Slot, 256> slots_{};
};

// [{"name":null,"address":65568,"extension":0,"size":4,"bit":null,
//   "raw":"11223344","value":1144201745,"unit":null,"text":null}, ...]
// `openings`, when given, keeps the signals' openings from call to call.
void AppendSignalsJson(fmt::memory_buffer& out, const std::vector<std::uint8_t>& bytes, const daq::DaqFields& daq,
                       SignalOpenings* openings = nullptr);

}  // namespace tamsel::tools

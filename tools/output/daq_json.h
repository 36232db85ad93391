// The JSON forms that jsonl and csv share for what the DAQ decoder adds: a
// record's signals as one JSON list, strings escaped, and numbers that are not
// integers. Laid out in place; nothing allocated once the buffer has grown.
#pragma once

#include <fmt/format.h>

#include <cstdint>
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
// [{"name":null,"address":65568,"extension":0,"size":4,"bit":null,
//   "raw":"11223344","value":1144201745,"unit":null,"text":null}, ...]
void AppendSignalsJson(fmt::memory_buffer& out, const std::vector<std::uint8_t>& bytes, const daq::DaqFields& daq);

}  // namespace tamsel::tools

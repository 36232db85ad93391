// How a signal reads where a person or a spreadsheet sees it: its key (the
// A2L's name once there is one; until then its address, with the address
// extension before it when that is not 0 and the bit after it for a single
// bit: 0x20001100, 1:0x00000010, 0x20001104.3) and its value.
#pragma once

#include <fmt/format.h>

#include "decoder/daq/daq_fields.h"

namespace tamsel::tools {

void AppendSignalKey(fmt::memory_buffer& out, const daq::Signal& signal);
// The value as a number; nothing when there is none.
void AppendSignalValue(fmt::memory_buffer& out, const daq::SignalValue& value);

}  // namespace tamsel::tools

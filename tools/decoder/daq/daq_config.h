// Following the DAQ configuration: one command that the slave accepted, with
// its positive answer, changes the layout of its protocol. A command that the
// layout cannot take (out of order, out of range, too short) changes nothing
// and is noted.
#pragma once

#include "decoder/daq/daq_assumptions.h"
#include "decoder/daq/daq_bytes.h"
#include "decoder/daq/daq_layout.h"
#include "decoder/daq/daq_notes.h"

namespace tamsel::tools::daq {

// Whether the decoder follows this XCP command code at all, so that only
// those are kept until their answer comes.
bool IsFollowedXcpCommand(std::uint8_t code);
bool IsFollowedCcpCommand(std::uint8_t code);

void FollowXcpCommand(Bytes command, Bytes answer, Layout& xcp, Assumptions& assume, Notes& notes);
// CCP's command parameters come most significant byte first.
void FollowCcpCommand(Bytes command, Bytes answer, Layout& ccp, Notes& notes);

}  // namespace tamsel::tools::daq

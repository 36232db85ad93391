// Decoding one DAQ or STIM packet by the layout followed so far: which list
// and ODT it carries, its timestamp, the value of each entry, and the losses
// it shows (unknown PID, overload, a length that does not fit its ODT, an ODT
// out of its cycle's order, a timestamp that went back).
#pragma once

#include "decoder/daq/daq_assumptions.h"
#include "decoder/daq/daq_bytes.h"
#include "decoder/daq/daq_fields.h"
#include "decoder/daq/daq_layout.h"

namespace tamsel::tools::daq {

// An XCP DAQ packet (from the slave) or STIM packet (from the master).
void DecodeXcpPacket(Bytes packet, bool stim, Layout& xcp, Assumptions& assume, DaqFields& out);
// A CCP DTO from the slave.
void DecodeCcpPacket(Bytes packet, Layout& ccp, Assumptions& assume, DaqFields& out);

}  // namespace tamsel::tools::daq

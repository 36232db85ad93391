// Which option byte governs a packet, from its TrafficType and first byte.
// Inline: every logged packet asks.
#pragma once

#include <cstdint>

#include "store/capture_header.h"
#include "tamsel.h"

namespace tamsel::api {

// Packet identifiers from which on a packet counts as command traffic.
inline constexpr std::uint8_t XcpSlaveCommandsFrom = 0xFC;   // SERV, EV, ERR, RES; below: DAQ
inline constexpr std::uint8_t XcpMasterCommandsFrom = 0xC0;  // commands (GET_VERSION and up); below: STIM
inline constexpr std::uint8_t CcpSlaveCommandsFrom = 0xFE;   // event, CRM; below: DAQ

// True when the option that governs this packet is on; types without an option
// (comments, 5 to 255) always pass. Reads packet[0] only for types 0, 1 and 4.
inline bool PassesFilter(const store::CaptureHeader& options, std::uint8_t type, const std::uint8_t* packet) {
    using store::LoadShared;
    const std::uint8_t* governing = nullptr;
    switch (type) {
        case XcpFromSlave:
            governing = packet[0] >= XcpSlaveCommandsFrom ? &options.captureCommands : &options.captureDaq;
            break;
        case XcpFromMaster:
            governing = packet[0] >= XcpMasterCommandsFrom ? &options.captureCommands : &options.captureStim;
            break;
        case CcpFromMaster:
            governing = &options.captureCommands;
            break;
        case CcpFromSlave:
            governing = packet[0] >= CcpSlaveCommandsFrom ? &options.captureCommands : &options.captureDaq;
            break;
        default:  // comments and any other traffic carry no option
            return true;
    }
    return LoadShared(*governing) != 0;
}

}  // namespace tamsel::api

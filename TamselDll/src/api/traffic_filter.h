// Which option byte governs a packet, from its TrafficType and first byte.
#pragma once

#include <cstdint>

#include "store/capture_header.h"

namespace tamsel::api {

// True when the option that governs this packet is on; types without an option
// (comments, 5 to 255) always pass. Reads packet[0] only for types 0, 1 and 4.
bool PassesFilter(const store::CaptureHeader& options, std::uint8_t type,
                  const std::uint8_t* packet);

}  // namespace tamsel::api

// One entry taken from the capture area, as the monitor hands it to the decoder
// and the writers: a record with its bytes, or an overflow marker.
#pragma once

#include <cstdint>
#include <vector>

namespace tamsel::tools {

// The TrafficType values of tamsel.h, repeated here so that the decoder and
// the writers stay free of the library.
enum class Source : std::uint8_t {
    XcpFromSlave = 0,
    XcpFromMaster = 1,
    Comment = 2,
    CcpFromMaster = 3,
    CcpFromSlave = 4,
    Other,
};

Source SourceOfType(std::uint8_t type);

struct CapturedRecord {
    bool overflowMarker = false;
    std::uint64_t sequence = 0;  // 1 for the first entry taken, markers included
    std::uint32_t timestamp = 0; // as GetXcpCommand reported it
    std::uint8_t type = 0;       // meaningless for a marker
    std::uint16_t length = 0;    // the record's full payload length
    std::vector<std::uint8_t> bytes;  // the payload bytes taken (length of them, or fewer)
};

// How a record's timestamp reads: milliseconds since this monitor switched
// capture on; the raw tick (--no-switch); or, when capture was already on,
// milliseconds since this monitor started (the raw tick less the tick at its
// start, as the monitor hands it on).
enum class Clock { SinceSwitchOn, RawTick, SinceStart };

// Milliseconds on the chosen clock. Since switch-on or start, the value is
// signed: a record left over from before comes out negative.
std::int64_t RecordTimeMs(std::uint32_t timestamp, Clock clock);

}  // namespace tamsel::tools

// DAQ configurations for the benchmarks, as a master and a slave log them:
// each command with the RES that accepts it, so that the monitor's decoder
// knows the layout of the DAQ packets that follow.
#pragma once

#include <cstdint>
#include <vector>

namespace tamsel::bench::monitor {

struct LoggedPacket {
    std::uint8_t type;  // 1 from the master, 0 from the slave
    std::vector<std::uint8_t> bytes;
};

// One list of one timestamped ODT of 8 entries (4, 4, 2, 2, 1, 1, 4 and 4
// bytes): its packets are PID 0, a 4-byte timestamp, then 22 bytes.
std::vector<LoggedPacket> EightEntryLayout();
inline constexpr std::size_t kEightEntryPacketBytes = 1 + 4 + 22;

// `lists` lists of one ODT each, PID n for list n, of 8 entries that fill a
// 64-byte DAQ packet after its PID (7 of 8 bytes, one of 7).
std::vector<LoggedPacket> SixtyFourByteLayout(std::uint32_t lists);

}  // namespace tamsel::bench::monitor

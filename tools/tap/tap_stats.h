// What the tap has forwarded and seen, for the summary at its end.
#pragma once

#include <cstdint>
#include <string>

namespace tamsel::tap {

enum class Direction { ToSlave, ToMaster };

struct DirectionStats {
    std::uint64_t bytes = 0;         // forwarded, headers included
    std::uint64_t packets = 0;       // XCP packets parsed out of them
    std::uint64_t parseErrors = 0;   // datagrams, or connections, whose framing did not parse
    std::uint64_t counterGaps = 0;   // CTR not the one expected
    std::uint64_t framesMissing = 0; // frames those jumps skipped
    std::uint64_t notForwarded = 0;  // datagrams the network would not take
};

struct TapStats {
    DirectionStats toSlave;
    DirectionStats toMaster;
    std::uint64_t masters = 0;          // sessions opened
    std::uint64_t turnedAway = 0;       // TCP masters refused: as many connected as the tap takes
    // Records, packets and the tap's comments, that were not logged: the ring
    // had no room, or the logging queue had none (or they were left in it at
    // the end).
    std::uint64_t refused = 0;
    std::uint64_t notQueued = 0;

    DirectionStats& Of(Direction direction) { return direction == Direction::ToSlave ? toSlave : toMaster; }
    // One line: per direction packets and bytes, then parse errors, CTR gaps
    // and what was lost.
    std::string SummaryLine(double seconds) const;
};

}  // namespace tamsel::tap

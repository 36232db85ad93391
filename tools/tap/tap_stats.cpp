/*
 * Builds the one-line summary from the counters. Traffic is told per direction, while errors and
 * gaps are summed over both; the rarer losses are appended only when they happened.
 */
#include "tap/tap_stats.h"

#include <fmt/format.h>

namespace tamsel::tap {
namespace {

// Only 1 takes the singular, so 0 gives "0 packets".
std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

std::string TapStats::SummaryLine(double seconds) const {
    // Takes a pointer to a member, so one lambda adds up whichever counter is named: 2 gaps to the
    // slave and 1 to the master give 3.
    const auto both = [&](std::uint64_t DirectionStats::*field) { return toSlave.*field + toMaster.*field; };
    std::string line = fmt::format(
        "{} in {:.3f} s: master to slave {}, {}; slave to master {}, {}; {}; {} ({} missing); {} refused "
        "by the library",
        Plural(masters, "master", "masters"), seconds, Plural(toSlave.packets, "packet", "packets"),
        Plural(toSlave.bytes, "byte", "bytes"), Plural(toMaster.packets, "packet", "packets"),
        Plural(toMaster.bytes, "byte", "bytes"), Plural(both(&DirectionStats::parseErrors), "parse error", "parse errors"),
        Plural(both(&DirectionStats::counterGaps), "CTR gap", "CTR gaps"), both(&DirectionStats::framesMissing),
        refused);
    if (notQueued != 0) line += fmt::format("; {} not logged: the logging queue was full", notQueued);
    if (turnedAway != 0) line += fmt::format("; {} turned away (too many at once)", Plural(turnedAway, "master", "masters"));
    // The sum is kept for the text, so it is worked out once.
    if (const std::uint64_t dropped = both(&DirectionStats::notForwarded); dropped != 0) {
        line += fmt::format("; {} not forwarded", Plural(dropped, "datagram", "datagrams"));
    }
    return line;
}

}  // namespace tamsel::tap

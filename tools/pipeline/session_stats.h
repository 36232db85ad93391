// What --stats prints at exit: per command, how often it was sent, how often
// while another command was still waiting for its answer, the errors it drew,
// how often it went unanswered and how long its answers took; DAQ
// and STIM packets per packet identifier (CCP: ODT) with their rate; per DAQ
// list as the decoder followed it, its whole and incomplete cycles, the
// losses found, its rate by the host's and the ECU's time, and its first and
// last ECU time; and every EV_DAQ_OVERLOAD, EV_SESSION_TERMINATED and
// overflow run with its time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "decoder/captured_record.h"
#include "decoder/decoder.h"
#include "decoder/unanswered.h"

namespace tamsel::tools {

class SessionStats {
public:
    explicit SessionStats(Clock clock) : clock_(clock) {}

    void Record(const CapturedRecord& record, const DecodedRecord& decoded);
    void Overflow(const CapturedRecord& marker);
    void Unanswered(const UnansweredCommand& command);

    // The table, several lines, each ending in a line break.
    std::string Table() const;

private:
    struct CommandFigures {
        std::uint64_t sent = 0;
        std::uint64_t overlapped = 0;
        std::uint64_t unanswered = 0;
        std::map<std::string, std::uint64_t> errors;     // by error or return-code name
        std::map<std::int64_t, std::uint64_t> latencies;  // ms -> answers
    };
    struct PacketFigures {
        std::uint64_t count = 0;
        std::uint32_t first = 0;
        std::uint32_t last = 0;
    };
    struct Moment {
        std::uint32_t timestamp;
        const char* what;
    };
    struct ListFigures {
        std::uint64_t samples = 0;     // whole cycles
        std::uint64_t incomplete = 0;  // cycles missing an ODT
        std::uint64_t lengthWrong = 0;
        std::uint64_t timestampBack = 0;
        std::uint64_t overloads = 0;
        // Cycles begun (ODT 0), by the host's clock and by the ECU's (counted
        // on across wraps, in seconds where the unit is known, else in ticks).
        std::uint64_t starts = 0;
        std::uint32_t firstStartMs = 0, lastStartMs = 0;
        std::uint64_t ecuStarts = 0;
        double firstStartEcu = 0, lastStartEcu = 0;
        bool ecuInSeconds = false;
        // The first and last ECU time as sent.
        std::string firstEcu, lastEcu;
    };
    // Packets that decoded by no list: by protocol and direction.
    struct Undecoded {
        std::uint64_t unknownPid = 0;
        std::uint64_t layoutUnknown = 0;
    };
    // 0: XCP DAQ, 1: XCP STIM, 2: CCP DAQ
    static constexpr std::size_t kPacketKinds = 3;

    CommandFigures& FiguresOf(const char* protocol, const std::string& name);
    void Note(std::uint32_t timestamp, const char* what);
    void CountDaq(const CapturedRecord& record, const DecodedRecord& decoded);
    void DaqListsTable(std::string& out) const;

    Clock clock_;
    std::map<std::string, CommandFigures> commands_;
    std::array<std::array<PacketFigures, 256>, kPacketKinds> packets_{};
    std::map<daq::ListId, ListFigures> lists_;
    std::array<Undecoded, kPacketKinds> undecoded_{};
    std::vector<Moment> moments_;
    std::uint64_t momentsLeftOut_ = 0;
    std::string key_;
};

}  // namespace tamsel::tools

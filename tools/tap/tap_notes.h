// The comments the tap logs among the packets, so that the engineer sees what
// happened on the wire: sessions coming and going, a slave that cannot be
// reached, framing that does not parse, frames lost on the way. With --name
// each starts with that name, so that two taps are told apart.
//
// Sessions coming and going and an unreachable slave are noted for the whole
// tap, each kind at most so many a second (a port scan would flood the ring
// otherwise), the next note saying how many were held back; framing and CTR
// notes are limited per session by the caller. Once the tap is stopping,
// nothing is held back: what is left is one note per session, and no more
// sessions come.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tap/capture_sink.h"
#include "xcp_eth/counter_tracker.h"
#include "tap/note_limiter.h"
#include "tap/tap_stats.h"
#include "xcp_eth/xcp_eth_framing.h"

namespace tamsel::tap {

class TapNotes {
public:
    // Connected and disconnected notes a second, each.
    static constexpr unsigned kSessionNotesPerSecond = 10;

    TapNotes(CaptureSink& sink, const std::string& name, Clock clock = &std::chrono::steady_clock::now);

    void Connected(const std::string& master, const std::string& slave);
    // why: empty for a master that closed its side, else the reason.
    void Disconnected(const std::string& master, const std::string& why);
    // One note a second.
    void SlaveUnreachable(const std::string& slave, const std::string& why);
    // From now on nothing is held back.
    void Stopping() { stopping_ = true; }
    // held back: notes of the same kind left out since the last one (at most
    // one a second per session).
    void BadFraming(const std::string& master, Direction direction, const xcpeth::FaultReport& fault,
                    bool stream, std::uint64_t heldBack);
    void CounterJump(const std::string& master, Direction direction, const xcpeth::CounterStep& step,
                     std::uint64_t heldBack);

private:
    void Say(const std::string& text);
    // Whether a note of this kind may go out now, and with how many held back.
    std::optional<std::uint64_t> Allow(NoteLimiter& limiter);

    CaptureSink& sink_;
    std::string prefix_;
    Clock clock_;
    NoteLimiter connectedNotes_{kSessionNotesPerSecond};
    NoteLimiter disconnectedNotes_{kSessionNotesPerSecond};
    NoteLimiter unreachableNotes_;
    bool stopping_ = false;
};

const char* DirectionText(Direction direction);  // "M->S", "S->M"
// What starts each note: "tap: ", or with --name "ecu1 tap: ".
std::string NotePrefix(const std::string& name);

}  // namespace tamsel::tap

// The comments the tap logs among the packets, so that the engineer sees what
// happened on the wire: sessions coming and going, a slave that cannot be
// reached, framing that does not parse, frames lost on the way. With --name
// each starts with that name, so that two taps are told apart.
#pragma once

#include <cstdint>
#include <string>

#include "tap/capture_sink.h"
#include "tap/counter_tracker.h"
#include "tap/tap_stats.h"
#include "tap/xcp_eth_framing.h"

namespace tamsel::tap {

class TapNotes {
public:
    TapNotes(CaptureSink& sink, TapStats& stats, const std::string& name);

    void Connected(const std::string& master, const std::string& slave);
    // why: empty for a master that closed its side, else the reason.
    void Disconnected(const std::string& master, const std::string& why);
    void SlaveUnreachable(const std::string& slave, const std::string& why);
    // held back: notes of the same kind left out since the last one (at most
    // one a second per session).
    void BadFraming(const std::string& master, Direction direction, const xcpeth::FaultReport& fault,
                    bool stream, std::uint64_t heldBack);
    void CounterJump(const std::string& master, Direction direction, const xcpeth::CounterStep& step,
                     std::uint64_t heldBack);

private:
    void Say(const std::string& text);
    CaptureSink& sink_;
    TapStats& stats_;
    std::string prefix_;
};

const char* DirectionText(Direction direction);  // "M->S", "S->M"

}  // namespace tamsel::tap

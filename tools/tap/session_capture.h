// One master's session through the tap, as the tap logs it: each direction's
// bytes are split into XCP packets and logged without their headers, in the
// order seen, with the CTR of each sender followed. Framing faults and CTR
// jumps are each noted at most once a second per session; the next note says
// how many were held back. Called after forwarding, so nothing here can hold a
// byte back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tap/capture_sink.h"
#include "xcp_eth/counter_tracker.h"
#include "tap/note_limiter.h"
#include "tap/tap_notes.h"
#include "tap/tap_stats.h"
#include "xcp_eth/xcp_eth_framing.h"

namespace tamsel::tap {

class SessionCapture {
public:
    SessionCapture(CaptureSink& sink, TapNotes& notes, TapStats& stats, std::string master,
                   Clock clock = &std::chrono::steady_clock::now);
    SessionCapture(const SessionCapture&) = delete;
    SessionCapture& operator=(const SessionCapture&) = delete;

    // UDP: one datagram, forwarded as it came.
    void Datagram(Direction direction, const std::uint8_t* data, std::size_t size);
    // TCP: the next bytes of one direction's stream.
    void Stream(Direction direction, const std::uint8_t* data, std::size_t size);
    // TCP: that direction's stream has ended; a packet left incomplete is noted.
    void StreamEnded(Direction direction);
    // Noted for the whole tap, at most once a second (TapNotes).
    void SlaveUnreachable(const std::string& slave, const std::string& why) { notes_.SlaveUnreachable(slave, why); }

    const std::string& Master() const { return master_; }
    // The first byte of the last XCP packet each way (0 before any): lets the
    // forwarder see a DISCONNECT answered.
    std::uint8_t LastPid(Direction direction) const { return Side(direction).lastPid; }

private:
    struct DirectionCapture final : xcpeth::FrameSink {
        DirectionCapture(SessionCapture& session, Direction way) : owner(session), direction(way) {}
        void OnFrame(const xcpeth::Frame& frame) override;
        SessionCapture& owner;
        Direction direction;
        xcpeth::StreamFramer framer;
        xcpeth::CounterTracker counter;
        std::uint8_t lastPid = 0;
        bool ended = false;
    };
    DirectionCapture& Side(Direction direction) { return direction == Direction::ToSlave ? toSlave_ : toMaster_; }
    const DirectionCapture& Side(Direction direction) const {
        return direction == Direction::ToSlave ? toSlave_ : toMaster_;
    }
    void NoteFault(Direction direction, const xcpeth::FaultReport& fault, bool stream);

    CaptureSink& sink_;
    TapNotes& notes_;
    TapStats& stats_;
    std::string master_;
    Clock clock_;
    DirectionCapture toSlave_{*this, Direction::ToSlave};
    DirectionCapture toMaster_{*this, Direction::ToMaster};
    NoteLimiter framingNotes_;
    NoteLimiter counterNotes_;
};

}  // namespace tamsel::tap

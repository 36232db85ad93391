/*
 * Feeds each direction's bytes to its own DirectionCapture, which is handed one frame at a time
 * and passes the packet to the sink without its header. A datagram is split whole within one call,
 * while a stream's framer carries its state from call to call, so the pieces must come in order.
 * Both directions share one limiter for faults and one for counter jumps.
 */
#include "tap/session_capture.h"

#include <tamsel.h>

namespace tamsel::tap {

SessionCapture::SessionCapture(CaptureSink& sink, TapNotes& notes, TapStats& stats, std::string master,
                               Clock clock)
    : sink_(sink), notes_(notes), stats_(stats), master_(std::move(master)), clock_(clock) {}

void SessionCapture::DirectionCapture::OnFrame(const xcpeth::Frame& frame) {
    DirectionStats& stats = owner.stats_.Of(direction);
    ++stats.packets;
    const xcpeth::CounterStep step = counter.Next(frame.counter);
    if (!step.inSequence) {
        ++stats.counterGaps;
        stats.framesMissing += step.missing;
        // Ahead of the packet that showed the jump: the loss lies before it.
        if (const auto heldBack = owner.counterNotes_.Allow(owner.clock_())) {
            owner.notes_.CounterJump(owner.master_, direction, step, *heldBack);
        }
    }
    // Set before the sink is called, so it follows the wire even when the record is lost.
    lastPid = frame.packet[0];
    const std::uint8_t type = direction == Direction::ToSlave ? XcpFromMaster : XcpFromSlave;
    // What the sink loses, it counts.
    owner.sink_.Packet(frame.packet, frame.length, type);
}

void SessionCapture::Datagram(Direction direction, const std::uint8_t* data, std::size_t size) {
    stats_.Of(direction).bytes += size;
    const xcpeth::FaultReport fault = xcpeth::SplitDatagram(data, size, Side(direction));
    if (fault) NoteFault(direction, fault, false);
}

void SessionCapture::Stream(Direction direction, const std::uint8_t* data, std::size_t size) {
    stats_.Of(direction).bytes += size;
    DirectionCapture& side = Side(direction);
    // After a fault the connection is forwarded unparsed.
    if (side.framer.Stopped()) return;
    if (!side.framer.Feed(data, size, side)) NoteFault(direction, side.framer.Stopped(), true);
}

void SessionCapture::StreamEnded(Direction direction) {
    DirectionCapture& side = Side(direction);
    // An end is handled once per direction, and not after a fault, which was counted when Feed met
    // it.
    if (side.ended || side.framer.Stopped()) return;
    side.ended = true;
    const xcpeth::FaultReport fault = side.framer.Finish();
    if (fault) NoteFault(direction, fault, true);
}

void SessionCapture::NoteFault(Direction direction, const xcpeth::FaultReport& fault, bool stream) {
    // Counted even when the limiter holds the note back, so the total covers faults that have no
    // comment.
    ++stats_.Of(direction).parseErrors;
    if (const auto heldBack = framingNotes_.Allow(clock_())) {
        notes_.BadFraming(master_, direction, fault, stream, *heldBack);
    }
}

}  // namespace tamsel::tap

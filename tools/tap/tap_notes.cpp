/*
 * Turns what happens to the tap into comments among the records: each text is built here, prefixed
 * and handed to the sink. Connects, disconnects and an unreachable slave each have a limiter of
 * their own, shared by all masters, while framing faults and counter jumps arrive already limited,
 * with the number held back passed in.
 */
#include "tap/tap_notes.h"

#include <fmt/format.h>

namespace tamsel::tap {
namespace {

std::string HeldBackText(std::uint64_t heldBack) {
    return heldBack == 0 ? std::string() : fmt::format(" (and {} more)", heldBack);
}

std::string FaultText(const xcpeth::FaultReport& fault, bool stream) {
    using xcpeth::Fault;
    switch (fault.fault) {
        case Fault::EmptyDatagram:
            return "empty datagram";
        case Fault::ZeroLength:
            return fmt::format("LEN 0 at byte {}{}", fault.offset, stream ? ", not parsed further" : "");
        case Fault::LengthPastEnd:
            // The bytes present count from offset, so a header at byte 10 with 6 bytes there
            // prints "(16 bytes)".
            return fmt::format("LEN {} at byte {} past the end ({} bytes)", fault.length, fault.offset,
                               fault.offset + fault.present);
        case Fault::TrailingBytes:
            return fmt::format("{} trailing bytes at byte {}", fault.present, fault.offset);
        case Fault::EndedInsideFrame:
            // The bytes present include the header: LEN 8 cut off after 7 bytes prints "7 of 12
            // bytes". With the header itself incomplete, LEN is left out of the text.
            if (fault.present < xcpeth::kHeaderSize) {
                return fmt::format("closed inside a header ({} of 4 bytes)", fault.present);
            }
            return fmt::format("closed inside a packet ({} of {} bytes)", fault.present,
                               xcpeth::kHeaderSize + fault.length);
        case Fault::None:
            break;
    }
    return "framing parsed";
}

}  // namespace

const char* DirectionText(Direction direction) { return direction == Direction::ToSlave ? "M->S" : "S->M"; }

TapNotes::TapNotes(CaptureSink& sink, const std::string& name, Clock clock)
    : sink_(sink), prefix_(NotePrefix(name)), clock_(clock) {}

std::string NotePrefix(const std::string& name) { return name.empty() ? "tap: " : name + " tap: "; }

std::optional<std::uint64_t> TapNotes::Allow(NoteLimiter& limiter) {
    // While stopping, notes that ask here go out whatever the window says, and still carry the
    // number held back before them.
    if (stopping_) return limiter.Force();
    return limiter.Allow(clock_());
}

void TapNotes::Say(const std::string& text) {
    sink_.Comment(prefix_ + text);  // what the sink loses, it counts
}

void TapNotes::Connected(const std::string& master, const std::string& slave) {
    // The test is on the optional, not the number: an allowed note with nothing held back yields 0
    // and must still go out.
    if (const auto heldBack = Allow(connectedNotes_)) {
        Say(fmt::format("master {} connected to slave {}{}", master, slave, HeldBackText(*heldBack)));
    }
}

void TapNotes::Disconnected(const std::string& master, const std::string& why) {
    if (const auto heldBack = Allow(disconnectedNotes_)) {
        Say(fmt::format("master {} disconnected{}{}{}", master, why.empty() ? "" : ": ", why, HeldBackText(*heldBack)));
    }
}

void TapNotes::SlaveUnreachable(const std::string& slave, const std::string& why) {
    if (const auto heldBack = Allow(unreachableNotes_)) {
        Say(fmt::format("slave {} unreachable ({}){}", slave, why, HeldBackText(*heldBack)));
    }
}

void TapNotes::BadFraming(const std::string& master, Direction direction, const xcpeth::FaultReport& fault,
                          bool stream, std::uint64_t heldBack) {
    Say(fmt::format("{} {}: {}{}", master, DirectionText(direction), FaultText(fault, stream),
                    HeldBackText(heldBack)));
}

void TapNotes::CounterJump(const std::string& master, Direction direction, const xcpeth::CounterStep& step,
                           std::uint64_t heldBack) {
    const std::string what = step.missing != 0 ? fmt::format("{} lost", step.missing) : "out of sequence";
    // One less than the expected counter is the value before the jump; the cast wraps it, so
    // expected 0 prints as 65535.
    Say(fmt::format("{} {}: CTR {} -> {}, {}{}", master, DirectionText(direction),
                    static_cast<std::uint16_t>(step.expected - 1), step.seen, what, HeldBackText(heldBack)));
}

}  // namespace tamsel::tap

// CCP and XCP records as the CAN frames that carry them, for the CAN log
// formats (ASC, BLF, candump): CCP on the --ccp-ids identifiers, XCP on the
// --xcp-can-ids identifiers, as XCP on CAN carries it. A packet of up to 8
// bytes is a classic frame; one of up to 64 a CAN FD frame at the next
// length CAN FD allows, padded; a longer one fits no CAN frame. Identifiers
// above 0x7FF are extended. The master's frames are Tx and the slave's Rx, as
// a trace taken at the master shows them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "decoder/captured_record.h"
#include "decoder/decoder.h"
#include "output/record_writer.h"

namespace tamsel::tools {

struct CanFrame {
    std::uint32_t id = 0;
    bool extended = false;
    bool fd = false;
    bool tx = false;              // sent by the master
    std::uint8_t dlc = 0;         // the DLC code: the length up to 8, 9..15 above
    std::uint8_t length = 0;      // data bytes, padding included
    std::array<std::uint8_t, 64> data{};
};

enum class CanFit {
    Frame,     // the record is this frame
    TooLong,   // an XCP or CCP packet longer than a CAN FD frame holds
    NoFrame,   // no CAN traffic: a comment, other traffic
};

CanFit CanFrameOf(const CapturedRecord& record, Source source, const SessionInfo& session, CanFrame* frame);

// What a CAN log holds as text (a comment line, an application text) for an
// entry that is no frame. `oneLine`: comment texts with control bytes and
// invalid UTF-8 escaped (\n, \xFF), as on the monitor's text lines; else
// valid UTF-8 as in its JSON lines.
std::string CanLogText(const CapturedRecord& record, Source source, Clock clock, bool oneLine);
// The same for a note of the decoder, "note: " and its text.
std::string CanLogNoteText(const std::string& note, bool oneLine);

// Entries of a capture that a CAN log cannot hold as frames, for the
// summary: what was left out, and what went into text events instead.
class CanLeftOut {
public:
    // Noted in the log's text events (`hasText`), else only counted.
    void Count(const CapturedRecord& record, Source source, CanFit fit);
    void CountNote() { ++notes_; }
    // One line for the summary; empty when nothing was left out.
    std::string Summary(const char* format, bool hasText) const;

private:
    std::uint64_t comments_ = 0, notes_ = 0, markers_ = 0, other_ = 0, tooLong_ = 0;
};

// The length CAN FD allows at or above `length` (at most 64), and its DLC code.
std::uint8_t CanFdLength(std::size_t length);
std::uint8_t CanDlcOfLength(std::uint8_t length);

}  // namespace tamsel::tools

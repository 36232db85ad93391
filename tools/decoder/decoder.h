// Turns captured records into what a person reads: the kind of packet, its
// name, its codes and texts. Each record is decoded on its own; which command
// an answer answers, and how long after it, is the AnswerWatch's
// (decoder/unanswered.h), which sees one capture's records in order.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/captured_record.h"
#include "decoder/daq/daq_fields.h"
#include "decoder/daq/daq_tracker.h"

namespace tamsel::tools {

struct DecodedRecord {
    Source source = Source::Other;
    // CMD, RES, ERR, EV, SERV, DAQ, STIM, CRM, COMMENT, OTHER; EMPTY for a
    // record of which no byte was taken. Always one of these literals.
    std::string_view kind;
    // The code's name: command, error, event, service, CCP return code. For
    // a code without a name, its value as 0xNN.
    std::string name;
    bool nameKnown = true;
    // Filled in by the AnswerWatch. The command a RES, ERR or CRM answers;
    // empty when none was seen.
    std::string answers;
    // For a RES, ERR or CRM that answers a command: milliseconds from the
    // command to this answer.
    std::optional<std::int64_t> latencyMs;
    // For a command: sent while another of its protocol was still waiting
    // for its answer.
    bool overlapped = false;
    std::optional<int> pid;      // DAQ and STIM packet identifier, CCP ODT number
    std::optional<int> counter;  // CCP command counter
    std::optional<int> code;     // error, event, service or return code value
    // Comment text or SERV_TEXT text, as raw bytes (not necessarily UTF-8).
    std::optional<std::string> text;
    // A DAQ or STIM packet decoded by the layout the capture configured (see
    // decoder/daq/), and what is wrong with it.
    daq::DaqFields daq;
    // For a command with an address: the A2L's name for it (none yet).
    std::optional<std::string_view> symbol;

    // One short phrase: "CMD CONNECT", "RES CONNECT", "ERR ERR_ACCESS_LOCKED
    // (DOWNLOAD)", "CRM acknowledge ctr=3 (CONNECT)", "DAQ pid=3". Comment
    // and SERV_TEXT texts are shown with control bytes made visible.
    std::string Summary() const;
    // The same phrase, appended to `out`.
    void AppendSummary(fmt::memory_buffer& out) const;
    // Back to a fresh record, keeping the strings' storage for the next one.
    void Reset();
    // Sets `text` to its storage of the last record, emptied.
    std::string& StartText();

private:
    std::string spareText_;
};

class Decoder {
public:
    // `daqSettings`: what DAQ packets decode by where the capture does not say.
    explicit Decoder(const daq::DaqSettings& daqSettings = {}) : daq_(daqSettings) {}

    DecodedRecord Decode(const CapturedRecord& record);
    // Decodes into `decoded`, reusing its storage: the monitor decodes every
    // record into one DecodedRecord, so decoding allocates nothing once the
    // strings have grown to the longest names.
    void Decode(const CapturedRecord& record, DecodedRecord* decoded);
    // What the decoder has to say before the last record decoded (rows of
    // kind NOTE): a setting it assumed, configuration it cannot follow.
    const std::vector<std::string>& Notes() const { return daq_.Notes(); }

private:
    void DecodeKind(const CapturedRecord& record, DecodedRecord& decoded);
    static void DecodeXcpFromMaster(const CapturedRecord& record, DecodedRecord& decoded);
    static void DecodeXcpFromSlave(const CapturedRecord& record, DecodedRecord& decoded);
    static void DecodeCcpFromMaster(const CapturedRecord& record, DecodedRecord& decoded);
    static void DecodeCcpFromSlave(const CapturedRecord& record, DecodedRecord& decoded);

    daq::DaqTracker daq_;
};

// The text of a comment payload: its bytes up to the terminating zero.
std::string CommentText(const std::vector<std::uint8_t>& bytes);
std::string_view CommentView(const std::vector<std::uint8_t>& bytes);

// Milliseconds from one timestamp to a later one, on either clock (both are
// taken modulo 2^32).
inline std::int64_t MillisecondsBetween(std::uint32_t earlier, std::uint32_t later) {
    return static_cast<std::int32_t>(later - earlier);
}

}  // namespace tamsel::tools

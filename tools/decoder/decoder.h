// Turns captured records into what a person reads: the kind of packet, its
// name, and for answers the command they answer. XCP answers pair with the
// last command the master sent; CCP command return messages pair with the
// command that carried the same counter. The decoder keeps that state, so
// one decoder sees one capture's records in order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "decoder/captured_record.h"

namespace tamsel::tools {

struct DecodedRecord {
    Source source = Source::Other;
    // CMD, RES, ERR, EV, SERV, DAQ, STIM, CRM, COMMENT, OTHER; EMPTY for a
    // record of which no byte was taken.
    std::string kind;
    // The code's name: command, error, event, service, CCP return code. For
    // a code without a name, its value as 0xNN.
    std::string name;
    bool nameKnown = true;
    // The command a RES, ERR or CRM answers; empty when none was seen.
    std::string answers;
    std::optional<int> pid;      // DAQ and STIM packet identifier, CCP ODT number
    std::optional<int> counter;  // CCP command counter
    std::optional<int> code;     // error, event, service or return code value
    // Comment text or SERV_TEXT text, as raw bytes (not necessarily UTF-8).
    std::optional<std::string> text;

    // One short phrase: "CMD CONNECT", "RES CONNECT", "ERR ERR_ACCESS_LOCKED
    // (DOWNLOAD)", "CRM acknowledge ctr=3 (CONNECT)", "DAQ pid=3". Comment
    // and SERV_TEXT texts are shown with control bytes made visible.
    std::string Summary() const;
};

class Decoder {
public:
    DecodedRecord Decode(const CapturedRecord& record);

private:
    DecodedRecord DecodeXcpFromMaster(const CapturedRecord& record);
    DecodedRecord DecodeXcpFromSlave(const CapturedRecord& record) const;
    DecodedRecord DecodeCcpFromMaster(const CapturedRecord& record);
    DecodedRecord DecodeCcpFromSlave(const CapturedRecord& record) const;

    std::string lastXcpCommand_;
    std::array<std::string, 256> ccpCommandByCounter_;
};

// The text of a comment payload: its bytes up to the terminating zero.
std::string CommentText(const std::vector<std::uint8_t>& bytes);

}  // namespace tamsel::tools

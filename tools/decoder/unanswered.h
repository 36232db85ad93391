// Commands that get no answer. XCP and CCP are request and response: a master
// sends one command and waits for its answer before the next. A command is
// unanswered when the master sends the next one first, or when no answer has
// come within the timeout (an XCP EV_CMD_PENDING from the slave asks the
// master to wait longer, and restarts it). Time is the records' own: a command
// times out when a later record, or the clock while nothing comes, passes its
// deadline.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "decoder/captured_record.h"
#include "decoder/decoder.h"

namespace tamsel::tools {

struct UnansweredCommand {
    Source source = Source::XcpFromMaster;  // XcpFromMaster or CcpFromMaster
    std::string name;                       // the command's name, as decoded
    std::optional<int> counter;             // CCP command counter
    std::uint64_t sequence = 0;             // the command record's seq
    std::uint32_t sentAt = 0;               // the command's timestamp
    // When it was found unanswered: the next command's timestamp, or the
    // command's deadline.
    std::uint32_t timestamp = 0;
    bool nextCommandCame = false;  // false: the timeout ran out
    std::uint32_t timeoutMs = 0;

    std::int64_t WaitedMs() const { return MillisecondsBetween(sentAt, timestamp); }
};

class AnswerWatch {
public:
    explicit AnswerWatch(std::uint32_t timeoutMs) : timeoutMs_(timeoutMs) {}

    // Before a record (decoded) or an overflow marker (decoded null) is
    // written: how many commands it shows unanswered, then Due(0..n-1) in time
    // order. Afterwards the watch notes what the record asks or answers.
    std::size_t Observe(const CapturedRecord& record, const DecodedRecord* decoded);
    // While no record comes: the commands whose deadline lies before `now`
    // (a timestamp on the records' clock).
    std::size_t Expire(std::uint32_t now);
    const UnansweredCommand& Due(std::size_t i) const { return due_[i]; }

private:
    struct Pending {
        bool active = false;
        Source source = Source::XcpFromMaster;
        std::string name;
        std::optional<int> counter;
        std::uint64_t sequence = 0;
        std::uint32_t sentAt = 0;
        std::uint32_t deadline = 0;
    };

    void Report(Pending& pending, std::uint32_t timestamp, bool nextCommandCame);
    void ExpireBefore(std::uint32_t now);
    void Start(Pending& pending, const CapturedRecord& record, const DecodedRecord& decoded);

    std::uint32_t timeoutMs_;
    Pending xcp_, ccp_;
    std::array<UnansweredCommand, 2> due_;
    std::size_t dueCount_ = 0;
};

}  // namespace tamsel::tools

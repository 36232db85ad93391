#include "decoder/unanswered.h"

#include <utility>

namespace tamsel::tools {
namespace {

constexpr std::uint8_t kXcpEvCmdPending = 0x05;

}  // namespace

void AnswerWatch::Report(Pending& pending, std::uint32_t timestamp, bool nextCommandCame) {
    UnansweredCommand& due = due_[dueCount_++];
    due.source = pending.source;
    due.name = pending.name;
    due.counter = pending.counter;
    due.sequence = pending.sequence;
    due.sentAt = pending.sentAt;
    due.timestamp = timestamp;
    due.nextCommandCame = nextCommandCame;
    due.timeoutMs = timeoutMs_;
    pending.active = false;
}

void AnswerWatch::ExpireBefore(std::uint32_t now) {
    if (!xcp_.active && !ccp_.active) return;
    for (Pending* pending : {&xcp_, &ccp_}) {
        if (pending->active && MillisecondsBetween(pending->deadline, now) > 0) {
            Report(*pending, pending->deadline, false);
        }
    }
}

void AnswerWatch::Start(Pending& pending, const CapturedRecord& record, const DecodedRecord& decoded) {
    pending.active = true;
    pending.source = decoded.source;
    pending.name = decoded.name;
    pending.counter = decoded.counter;
    pending.sequence = record.sequence;
    pending.sentAt = record.timestamp;
    pending.deadline = record.timestamp + timeoutMs_;
}

std::size_t AnswerWatch::Observe(const CapturedRecord& record, const DecodedRecord* decoded) {
    dueCount_ = 0;
    ExpireBefore(record.timestamp);
    if (decoded == nullptr) return dueCount_;

    const bool command = decoded->kind == "CMD";
    if (command && decoded->source == Source::XcpFromMaster) {
        if (xcp_.active) Report(xcp_, record.timestamp, true);
        Start(xcp_, record, *decoded);
    } else if (command && decoded->source == Source::CcpFromMaster) {
        if (ccp_.active) Report(ccp_, record.timestamp, true);
        Start(ccp_, record, *decoded);
    } else if (decoded->source == Source::XcpFromSlave && xcp_.active) {
        if (decoded->kind == "RES" || decoded->kind == "ERR") {
            xcp_.active = false;
        } else if (decoded->kind == "EV" && decoded->code == kXcpEvCmdPending) {
            xcp_.deadline = record.timestamp + timeoutMs_;
        }
    } else if (decoded->source == Source::CcpFromSlave && ccp_.active && decoded->kind == "CRM" &&
               decoded->counter && decoded->counter == ccp_.counter) {
        ccp_.active = false;
    }
    if (dueCount_ == 2 && MillisecondsBetween(due_[1].timestamp, due_[0].timestamp) > 0) {
        std::swap(due_[0], due_[1]);
    }
    return dueCount_;
}

std::size_t AnswerWatch::Expire(std::uint32_t now) {
    dueCount_ = 0;
    ExpireBefore(now);
    if (dueCount_ == 2 && MillisecondsBetween(due_[1].timestamp, due_[0].timestamp) > 0) {
        std::swap(due_[0], due_[1]);
    }
    return dueCount_;
}

}  // namespace tamsel::tools

#include "decoder/unanswered.h"

#include <utility>

namespace tamsel::tools {
namespace {

constexpr std::uint8_t kXcpEvCmdPending = 0x05;

bool IsAnswer(const DecodedRecord& decoded) {
    return (decoded.source == Source::XcpFromSlave && (decoded.kind == "RES" || decoded.kind == "ERR")) ||
           (decoded.source == Source::CcpFromSlave && decoded.kind == "CRM" && decoded.counter);
}

}  // namespace

AnswerWatch::Waiting* AnswerWatch::WaitingCommands::Oldest() {
    while (size_ > 0 && !slots_[head_].live) {
        head_ = (head_ + 1) % slots_.size();
        --size_;
    }
    return size_ > 0 ? &slots_[head_] : nullptr;
}

AnswerWatch::Waiting* AnswerWatch::WaitingCommands::OldestWithCounter(int counter) {
    for (std::size_t i = 0; i < size_; ++i) {
        Waiting& waiting = slots_[(head_ + i) % slots_.size()];
        if (waiting.live && waiting.counter == counter) return &waiting;
    }
    return nullptr;
}

void AnswerWatch::WaitingCommands::Compact() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        Waiting& waiting = slots_[(head_ + i) % slots_.size()];
        if (!waiting.live) continue;
        // Swapped, not copied: the names keep their storage.
        if (kept != i) std::swap(slots_[(head_ + kept) % slots_.size()], waiting);
        ++kept;
    }
    size_ = kept;
}

AnswerWatch::Waiting& AnswerWatch::WaitingCommands::Add() {
    if (size_ == slots_.size()) Compact();
    Waiting& waiting = slots_[(head_ + size_) % slots_.size()];
    ++size_;
    ++live_;
    waiting.live = true;
    return waiting;
}

void AnswerWatch::WaitingCommands::Remove(Waiting& waiting) {
    waiting.live = false;
    --live_;
    Oldest();  // drops the answered ones in front
}

AnswerWatch::AnswerWatch(std::uint32_t timeoutMs) : timeoutMs_(timeoutMs), due_(2 * kMostWaiting + 1) {}

void AnswerWatch::Report(Source source, WaitingCommands& commands, Waiting& waiting, std::uint32_t timestamp,
                         bool displaced) {
    UnansweredCommand& due = due_[dueCount_++];
    due.source = source;
    due.name = waiting.name;
    due.counter = waiting.counter;
    due.sequence = waiting.sequence;
    due.sentAt = waiting.sentAt;
    due.timestamp = timestamp;
    due.displaced = displaced;
    due.timeoutMs = timeoutMs_;
    commands.Remove(waiting);
}

void AnswerWatch::ExpireBefore(std::uint32_t now) {
    for (auto [source, commands] : {std::pair{Source::XcpFromMaster, &xcp_}, std::pair{Source::CcpFromMaster, &ccp_}}) {
        // Deadlines grow with the order sent (a restart moves them all alike),
        // so the oldest is the first to run out.
        while (Waiting* oldest = commands->Oldest()) {
            if (MillisecondsBetween(oldest->deadline, now) <= 0) break;
            Report(source, *commands, *oldest, oldest->deadline, false);
        }
    }
}

void AnswerWatch::Sent(Source source, const CapturedRecord& record, DecodedRecord& decoded) {
    WaitingCommands& commands = source == Source::XcpFromMaster ? xcp_ : ccp_;
    decoded.overlapped = !commands.Empty();
    Waiting* oldest = commands.Oldest();
    if (commands.Full()) Report(source, commands, *oldest, record.timestamp, true);
    Waiting& waiting = commands.Add();
    waiting.name = decoded.name;
    waiting.counter = decoded.counter;
    waiting.sequence = record.sequence;
    waiting.sentAt = record.timestamp;
    waiting.deadline = record.timestamp + timeoutMs_;
    LastSent* last = source == Source::XcpFromMaster ? &lastXcp_
                     : decoded.counter ? &lastCcpByCounter_[static_cast<std::uint8_t>(*decoded.counter)]
                                       : nullptr;
    if (last != nullptr) {
        last->name = decoded.name;
        last->sentAt = record.timestamp;
    }
}

void AnswerWatch::Answered(WaitingCommands& commands, Waiting* waiting, const LastSent& last,
                           const CapturedRecord& record, DecodedRecord& decoded) {
    if (waiting != nullptr) {
        decoded.answers = waiting->name;
        decoded.latencyMs = MillisecondsBetween(waiting->sentAt, record.timestamp);
        commands.Remove(*waiting);
        return;
    }
    decoded.answers = last.name;
    if (last.sentAt) decoded.latencyMs = MillisecondsBetween(*last.sentAt, record.timestamp);
}

std::size_t AnswerWatch::Observe(const CapturedRecord& record, DecodedRecord* decoded) {
    dueCount_ = 0;
    ExpireBefore(record.timestamp);
    if (decoded != nullptr) {
        if (decoded->kind == "CMD" &&
            (decoded->source == Source::XcpFromMaster || decoded->source == Source::CcpFromMaster)) {
            Sent(decoded->source, record, *decoded);
        } else if (IsAnswer(*decoded) && decoded->source == Source::XcpFromSlave) {
            Answered(xcp_, xcp_.Oldest(), lastXcp_, record, *decoded);
        } else if (IsAnswer(*decoded)) {
            const auto counter = static_cast<std::uint8_t>(*decoded->counter);
            Answered(ccp_, ccp_.OldestWithCounter(counter), lastCcpByCounter_[counter], record, *decoded);
        } else if (decoded->source == Source::XcpFromSlave && decoded->kind == "EV" &&
                   decoded->code == kXcpEvCmdPending) {
            xcp_.ForEach([&](Waiting& waiting) { waiting.deadline = record.timestamp + timeoutMs_; });
        }
    }
    SortDue();
    return dueCount_;
}

std::size_t AnswerWatch::Expire(std::uint32_t now) {
    dueCount_ = 0;
    ExpireBefore(now);
    SortDue();
    return dueCount_;
}

// Each protocol's come in time order; the two are merged by moving each into
// place (a few at most, and no allocation).
void AnswerWatch::SortDue() {
    for (std::size_t i = 1; i < dueCount_; ++i) {
        for (std::size_t j = i; j > 0 && MillisecondsBetween(due_[j].timestamp, due_[j - 1].timestamp) > 0; --j) {
            std::swap(due_[j], due_[j - 1]);
        }
    }
}

}  // namespace tamsel::tools

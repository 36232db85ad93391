// Pairs answers with the commands they answer, and finds the commands that get
// none. A record says nothing of the session it belongs to, and several
// masters may log into one capture at once (two simulators, a tap with several
// masters, two taps), so any number of commands can be waiting at a time:
//
// - A CCP command return message carries its command's counter: it answers the
//   oldest waiting CCP command with that counter.
// - An XCP RES or ERR carries nothing of its command: it answers the oldest
//   waiting XCP command, first in, first out. Each master waits for the answer
//   to its command, and slaves answer in turn, so the first command sent is the
//   first answered.
// - An answer that finds no command waiting (a late one, after its command's
//   time ran out, or a second one) names the last command sent, with its
//   counter for CCP.
// - A command is unanswered once the timeout has passed without its answer; an
//   XCP EV_CMD_PENDING restarts the time of every waiting XCP command, since it
//   does not say whose command the slave is busy with.
// - A command sent while another of its protocol is waiting is "overlapped":
//   one master's answer was lost, or several sessions run at once. It is
//   counted, never reported as a fault of the command before it.
//
// Time is the records' own: a command times out when a later record, or the
// clock while nothing comes, passes its deadline.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decoder/captured_record.h"
#include "decoder/decoder.h"

namespace tamsel::tools {

struct UnansweredCommand {
    Source source = Source::XcpFromMaster;  // XcpFromMaster or CcpFromMaster
    std::string name;                       // the command's name, as decoded
    std::optional<int> counter;             // CCP command counter
    std::uint64_t sequence = 0;             // the command record's seq
    std::uint32_t sentAt = 0;               // the command's timestamp
    // When it was found unanswered: its deadline, or the time of the command
    // that displaced it.
    std::uint32_t timestamp = 0;
    // True when kMostWaiting later commands of its protocol were waiting with
    // it, and the next one pushed it out before its time ran out.
    bool displaced = false;
    std::uint32_t timeoutMs = 0;

    std::int64_t WaitedMs() const { return MillisecondsBetween(sentAt, timestamp); }
};

class AnswerWatch {
public:
    // Commands of one protocol that can wait at once (answered ones do not
    // count); the oldest makes room.
    static constexpr std::size_t kMostWaiting = 256;

    explicit AnswerWatch(std::uint32_t timeoutMs);

    // Before a record (decoded) or an overflow marker (decoded null) is
    // written: how many commands it shows unanswered, then Due(0..n-1) in time
    // order. Then the watch notes what the record asks or answers: for an
    // answer it fills in `answers` and `latencyMs`, for a command `overlapped`.
    std::size_t Observe(const CapturedRecord& record, DecodedRecord* decoded);
    // While no record comes: the commands whose deadline lies before `now`
    // (a timestamp on the records' clock).
    std::size_t Expire(std::uint32_t now);
    const UnansweredCommand& Due(std::size_t i) const { return due_[i]; }

private:
    struct Waiting {
        bool live = false;  // false once answered (a CCP answer may skip older ones)
        std::string name;
        std::optional<int> counter;
        std::uint64_t sequence = 0;
        std::uint32_t sentAt = 0;
        std::uint32_t deadline = 0;
    };
    // One protocol's waiting commands, oldest first, in a ring of fixed size so
    // that a busy capture allocates nothing once the names have grown.
    class WaitingCommands {
    public:
        WaitingCommands() : slots_(kMostWaiting) {}
        bool Empty() const { return live_ == 0; }
        bool Full() const { return live_ == slots_.size(); }
        // The oldest still waiting; null when none is.
        Waiting* Oldest();
        // The oldest still waiting with this counter.
        Waiting* OldestWithCounter(int counter);
        Waiting& Add();
        void Remove(Waiting& waiting);
        template <typename Each>
        void ForEach(Each each) {
            for (std::size_t i = 0; i < size_; ++i) {
                Waiting& waiting = slots_[(head_ + i) % slots_.size()];
                if (waiting.live) each(waiting);
            }
        }

    private:
        // Moves the commands still waiting together, in their order: a CCP
        // answer takes one from the middle, and the slots it leaves behind
        // would otherwise fill the ring.
        void Compact();

        std::vector<Waiting> slots_;
        std::size_t head_ = 0;
        std::size_t size_ = 0;  // slots from head_ on, answered ones among them
        std::size_t live_ = 0;
    };
    // What an answer names when no command is waiting for it.
    struct LastSent {
        std::string name;
        std::optional<std::uint32_t> sentAt;
    };

    void Report(Source source, WaitingCommands& commands, Waiting& waiting, std::uint32_t timestamp,
                bool displaced);
    void ExpireBefore(std::uint32_t now);
    void SortDue();
    void Sent(Source source, const CapturedRecord& record, DecodedRecord& decoded);
    void Answered(WaitingCommands& commands, Waiting* waiting, const LastSent& last, const CapturedRecord& record,
                  DecodedRecord& decoded);

    std::uint32_t timeoutMs_;
    WaitingCommands xcp_, ccp_;
    LastSent lastXcp_;
    std::array<LastSent, 256> lastCcpByCounter_;
    std::vector<UnansweredCommand> due_;
    std::size_t dueCount_ = 0;
};

}  // namespace tamsel::tools

#include "pipeline/drain.h"

#include "os/os.h"

namespace tamsel::tools {
namespace {

// While the buffer is full the drain waits this long between looks.
constexpr long kFullNapNs = 100000;
// The clock (for --duration) is read once in this many rounds.
constexpr std::uint64_t kRoundsPerClockRead = 64;
// Set in `length` before each call: a call that answers overwrites it.
constexpr std::uint16_t kUnanswered = 0xFFFF;

}  // namespace

// Entries stored and not yet published: at most this many.
constexpr unsigned kMostUnpublished = 32;

Drain::Drain(CaptureBuffer& buffer, TakeCall take, DrainLimits limits, const std::atomic<bool>& stopRequested)
    : buffer_(buffer),
      take_(take),
      landing_(new std::uint8_t[CaptureBuffer::kTakeSize]),
      limits_(limits),
      stopRequested_(stopRequested) {
    if (limits_.durationSeconds) {
        deadline_ = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(*limits_.durationSeconds));
    }
}

void Drain::Nap(os::Napper& napper) {
    const std::chrono::nanoseconds nap = emptyRing_.Next();
    if (nap.count() != 0) napper.Nap(nap);
}

bool Drain::StopDue(std::uint64_t round, bool napping) {
    if (stopRequested_.load(std::memory_order_relaxed)) {
        end_ = DrainEnd::Stopped;
        return true;
    }
    if (deadline_ && (napping || round % kRoundsPerClockRead == 0) && std::chrono::steady_clock::now() >= *deadline_) {
        end_ = DrainEnd::DurationOver;
        return true;
    }
    return false;
}

void Drain::Restart(os::Napper& napper) {
    restartRequested_.store(false, std::memory_order_relaxed);
    if (restart_ == nullptr) return;
    const std::optional<std::uint32_t> switchOnTick = restart_(restartContext_);
    if (!switchOnTick) return;
    EntryHeader restart;
    restart.marker = kRestartMarker;
    restart.timestamp = *switchOnTick;
    // Never refused for long: the output thread frees blocks behind it.
    while (!buffer_.Store(restart, landing_.get())) {
        if (abandon_.load(std::memory_order_relaxed)) return;
        buffer_.Publish();
        napper.Nap(std::chrono::nanoseconds(kFullNapNs));
    }
    buffer_.Publish();
}

void Drain::Run() {
    // Naps as short as asked for: a burst finds the ring with room.
    os::Napper napper;
    std::uint64_t taken = 0;
    // Once stopping, how many more entries to take: those that were waiting.
    // Unknown (-1) until a take reports the count.
    std::optional<std::int64_t> leftToTake;
    unsigned unpublished = 0;
    // A record taken that the buffer had no room for: it waits in the landing
    // place, and nothing more is taken until it is stored.
    std::optional<EntryHeader> held;
    bool full = false;
    for (std::uint64_t round = 0;; ++round) {
        if (abandon_.load(std::memory_order_relaxed)) {
            end_ = DrainEnd::Abandoned;
            break;
        }
        if (held) {
            if (!buffer_.Store(*held, landing_.get())) {
                if (!full) timesFull_.store(timesFull_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                full = true;
                buffer_.Publish();
                napper.Nap(std::chrono::nanoseconds(kFullNapNs));
                continue;
            }
            full = false;
            held.reset();
            ++unpublished;
        }
        if (!leftToTake && restartRequested_.load(std::memory_order_relaxed)) Restart(napper);
        if (limits_.count && taken >= *limits_.count) {
            end_ = DrainEnd::CountReached;
            break;
        }
        if (!leftToTake) {
            if (StopDue(round, emptyRing_.Napping())) {
                leftToTake = -1;
                endTick_ = os::TickNow();
            }
        } else if (*leftToTake == 0) {
            break;
        }

        EntryHeader header;
        std::uint16_t length = kUnanswered;
        std::uint8_t type = 0;
        std::uint32_t timestamp = 0;
        const std::int32_t result = take_(CaptureBuffer::kTakeSize, landing_.get(), &length, &type, &timestamp);
        if (result == 0) {
            if (first_.load(std::memory_order_relaxed) == FirstAnswer::Waiting) {
                first_.store(length == kUnanswered ? FirstAnswer::NoAnswer : FirstAnswer::Answered,
                             std::memory_order_release);
            }
            if (unpublished > 0) {
                buffer_.Publish();
                unpublished = 0;
            }
            if (leftToTake) break;  // empty: everything from before the stop is taken
            Nap(napper);
            continue;
        }
        if (first_.load(std::memory_order_relaxed) == FirstAnswer::Waiting) {
            first_.store(FirstAnswer::Answered, std::memory_order_release);
        }
        emptyRing_.Reset();
        header.timestamp = timestamp;
        if (result == -1) {
            header.marker = kOverflowMarker;
        } else {
            header.length = length;
            header.type = type;
        }
        ++taken;
        taken_.store(taken, std::memory_order_relaxed);
        if (leftToTake) {
            // A marker does not say how many wait behind it; the next record does.
            if (*leftToTake > 0) {
                --*leftToTake;
            } else if (result > 0) {
                leftToTake = result - 1;
            }
        }
        if (!buffer_.Store(header, landing_.get())) {
            held = header;
            continue;
        }
        buffer_.PrefetchNext();
        // Published when this was the last record waiting (1), when the count
        // behind a marker is unknown (-1), and every few dozen entries.
        if (result <= 1 || ++unpublished >= kMostUnpublished) {
            buffer_.Publish();
            unpublished = 0;
        }
    }
    buffer_.Publish();
    if (end_ == DrainEnd::CountReached || end_ == DrainEnd::Abandoned || !leftToTake) endTick_ = os::TickNow();
    finished_.store(true, std::memory_order_release);
}

}  // namespace tamsel::tools

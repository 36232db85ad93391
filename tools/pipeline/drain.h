// The drain thread: it takes records from the capture area as fast as they
// come and lays them into the CaptureBuffer, and does nothing else, so that a
// slow disk, pipe or terminal costs buffer space rather than records.
//
// It never allocates and never sleeps while the ring holds records. When the
// ring is empty it polls on for a moment, then naps, a little longer each
// time up to a millisecond. When the buffer is full it stops taking: the ring
// fills and the library's overflow marker shows the loss, as it would without
// the buffer.
//
// Each record is taken into a place of the drain's own, which stays in the
// cache, and copied into the buffer after the call: the take holds the area
// lock, and a write into buffer memory that the cache has to fetch first
// would make the producers wait longer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "pipeline/capture_buffer.h"
#include "pipeline/empty_ring_wait.h"
#include "os/os.h"

namespace tamsel::tools {

// GetXcpCommand, or a stand-in for it in tests.
using TakeCall = std::int32_t (*)(std::uint16_t size, std::uint8_t* payload, std::uint16_t* length,
                                  std::uint8_t* type, std::uint32_t* timestamp);

// Empties the ring and switches capture on afresh, on the drain thread between
// two takes. Returns the tick at which capture was switched on anew, from
// which the library's timestamps count from then on; nothing when this process
// did not switch it on (another consumer did in between), so that they count
// as before.
using RestartCall = std::optional<std::uint32_t> (*)(void* context);

struct DrainLimits {
    std::optional<std::uint64_t> count;   // entries (records and markers) to take
    std::optional<double> durationSeconds;
};

enum class DrainEnd { Stopped, CountReached, DurationOver, Abandoned };

// What the first call said: whether the library answers at all. A library that
// is not attached, or a lock that a stuck process holds, writes nothing.
enum class FirstAnswer { Waiting, Answered, NoAnswer };

class Drain {
public:
    Drain(CaptureBuffer& buffer, TakeCall take, DrainLimits limits, const std::atomic<bool>& stopRequested);

    // Runs on the drain thread until a stop request (the flag turns true; a signal handler may set it),
    // the end of the duration or the count; after a stop or the duration it
    // still takes what was waiting at that moment.
    void Run();

    // Before Run(): what RequestRestart() calls.
    void SetRestart(RestartCall restart, void* context) {
        restart_ = restart;
        restartContext_ = context;
    }

    // From other threads.
    void Abandon() { abandon_.store(true, std::memory_order_relaxed); }  // end at once
    // Restarts capture before the next take, once what was taken is stored:
    // the records before it and after it stay in order, and where the
    // library's clock started anew, an entry with kRestartMarker says so.
    // Ignored once the drain is stopping.
    void RequestRestart() { restartRequested_.store(true, std::memory_order_relaxed); }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    DrainEnd End() const { return end_; }  // once Finished()
    // The tick at which it decided to end (a stop seen, the duration over, the
    // count reached); once Finished().
    std::uint32_t EndTick() const { return endTick_; }
    FirstAnswer First() const { return first_.load(std::memory_order_acquire); }
    std::uint64_t Taken() const { return taken_.load(std::memory_order_relaxed); }
    // How often the buffer filled up, so that the drain stopped taking.
    std::uint64_t TimesFull() const { return timesFull_.load(std::memory_order_relaxed); }

private:
    void Nap(os::Napper& napper);
    bool StopDue(std::uint64_t round, bool napping);
    void Restart(os::Napper& napper);

    CaptureBuffer& buffer_;
    TakeCall take_;
    std::unique_ptr<std::uint8_t[]> landing_;
    DrainLimits limits_;
    const std::atomic<bool>& stopRequested_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    EmptyRingWait emptyRing_;

    RestartCall restart_ = nullptr;
    void* restartContext_ = nullptr;

    std::atomic<bool> abandon_{false};
    std::atomic<bool> restartRequested_{false};
    std::atomic<bool> finished_{false};
    std::atomic<FirstAnswer> first_{FirstAnswer::Waiting};
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<std::uint64_t> timesFull_{0};
    DrainEnd end_ = DrainEnd::Stopped;
    std::uint32_t endTick_ = 0;
};

}  // namespace tamsel::tools

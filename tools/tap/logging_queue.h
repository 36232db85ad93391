// Records on their way from the forwarding thread to the library. The library
// may keep a caller waiting up to its lock's time-out (a producer stopped
// while it holds the lock), and a slave's XCP time-out is often shorter: so
// the forwarding thread only copies each record into a bounded queue, and a
// thread of its own hands them to the library, in the order they came.
//
// When the queue is full the record is dropped, never waited for, and
// counted; once there is room again the next record is preceded by a note of
// how many were lost (at most one such note a second, and one at the end).
//
// One thread pushes (Packet, Comment, Finish), the logging thread takes; the
// queue is a ring of bytes with one writer and one reader, so neither ever
// waits for the other, but for the one wake-up of a logging thread that went
// to sleep on an empty queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tap/capture_sink.h"
#include "tap/note_limiter.h"

namespace tamsel::tap {

class LoggingQueue final : public CaptureSink {
public:
    static constexpr std::size_t kDefaultBytes = 1u << 20;

    // library: where the logging thread hands the records. notePrefix starts
    // the note of records lost ("tap: "). After a record, the logging thread
    // keeps looking for the next for pollWindow before it sleeps.
    LoggingQueue(CaptureSink& library, std::string notePrefix, std::chrono::microseconds pollWindow,
                 std::size_t capacityBytes = kDefaultBytes, Clock clock = &std::chrono::steady_clock::now);
    ~LoggingQueue() override;
    LoggingQueue(const LoggingQueue&) = delete;
    LoggingQueue& operator=(const LoggingQueue&) = delete;

    // Queues the record; false when the queue had no room and it is lost.
    bool Packet(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) override;
    bool Comment(const std::string& text) override;

    // Takes no more records, notes what was lost, and lets the logging thread
    // log what is queued for up to `grace`; what is left then is not logged.
    // Returns once the logging thread has ended.
    void Finish(std::chrono::milliseconds grace);

    // Once finished: records the library had no room for, and records that
    // never reached it (the queue full, or left at the end).
    std::uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }
    std::uint64_t NotLogged() const { return notLogged_.load(std::memory_order_relaxed); }
    // Whether every record queued has been handed to the library.
    bool Drained() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

    // The note of records lost, as the logging thread writes it.
    static std::string LostNote(const std::string& prefix, std::uint64_t count);

private:
    enum class Kind : std::uint8_t { Packet, Comment, Lost, Skip };

    // Producer side.
    bool Push(Kind kind, std::uint8_t type, const void* bytes, std::size_t length);
    // Writes the entry at position, not yet for the reader, and moves position
    // past it; false when there is no room.
    bool Place(Kind kind, std::uint8_t type, const void* bytes, std::size_t length, std::uint64_t& position);
    // Hands the entries up to end to the reader.
    void Publish(std::uint64_t end);
    void Wake();
    // Logging thread.
    void Run();
    void WaitForMore(std::uint64_t head);
    std::uint64_t Take(std::uint64_t head);  // logs the entry at head; the next entry's position
    std::uint64_t CountLeft(std::uint64_t head, std::uint64_t tail) const;

    CaptureSink& library_;
    const std::string notePrefix_;
    const std::chrono::microseconds pollWindow_;
    const std::size_t capacity_;  // a power of two
    const Clock clock_;
    std::unique_ptr<std::uint8_t[]> ring_;

    // Byte counts since the start: the reader's and the writer's positions.
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
    // The producer's own.
    alignas(64) std::uint64_t headSeen_ = 0;
    std::uint64_t lostSinceNote_ = 0;
    NoteLimiter lostNotes_;
    bool finished_ = false;

    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> notLogged_{0};

    std::mutex sleepLock_;
    std::condition_variable wakeUp_;
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> finishing_{false};
    std::chrono::steady_clock::time_point finishBy_;  // set before finishing_
    std::thread thread_;
};

}  // namespace tamsel::tap

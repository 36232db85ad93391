// The logging queue between the forwarding thread and the library, over a
// library of the test's own that it can hold back: nothing the library does
// ever keeps a record's sender waiting, records come out in order, and every
// record lost is counted and said.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tap/logging_queue.h"

namespace tamsel::tap {
namespace {

using namespace std::chrono_literals;

// Takes packets only as the test lets it (one permit each), as a library
// whose lock a stopped producer holds would; comments go through at once.
class HeldBackLibrary final : public CaptureSink {
public:
    bool Packet(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return permits_ > 0; });
        --permits_;
        taken_.push_back("packet " + std::to_string(type) + " " + std::to_string(length) + " " +
                         std::to_string(length > 0 ? bytes[0] : -1));
        changed_.notify_all();
        return !refuse_;
    }
    bool Comment(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_.push_back(text);
        changed_.notify_all();
        return true;
    }
    void Let(std::size_t packets) {
        std::lock_guard<std::mutex> lock(mutex_);
        permits_ += packets;
        changed_.notify_all();
    }
    void LetAll() { Let(1u << 30); }
    void Refuse() {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_ = true;
    }
    // Waits until the library has taken `count` records in all.
    bool WaitForTaken(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return taken_.size() >= count; });
    }
    std::vector<std::string> Taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t permits_ = 0;
    bool refuse_ = false;
    std::vector<std::string> taken_;
};

// Until the queue has handed every record on (and made room for more).
bool WaitUntilDrained(const LoggingQueue& queue) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!queue.Drained()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

SteadyTime gNow = SteadyTime{} + std::chrono::hours(1);
SteadyTime FakeNow() { return gNow; }

std::string PacketText(std::uint8_t first, std::size_t length) {
    return "packet 1 " + std::to_string(length) + " " + std::to_string(first);
}

TEST(LoggingQueue, RecordsReachTheLibraryInOrderAndRefusalsAreCounted) {
    HeldBackLibrary library;
    library.LetAll();
    LoggingQueue queue(library, "tap: ", 100us);
    const std::vector<std::uint8_t> connect = {0xFF, 0x00};
    EXPECT_TRUE(queue.Packet(connect.data(), 2, 1));
    EXPECT_TRUE(queue.Comment("tap: master 127.0.0.1:1 connected to slave 127.0.0.1:2"));
    EXPECT_TRUE(queue.Packet(connect.data(), 0, 1));  // an empty record, as logged
    ASSERT_TRUE(library.WaitForTaken(3));
    library.Refuse();
    EXPECT_TRUE(queue.Packet(connect.data(), 1, 1));
    queue.Finish(20s);
    EXPECT_EQ(library.Taken(), (std::vector<std::string>{PacketText(0xFF, 2),
                                                        "tap: master 127.0.0.1:1 connected to slave 127.0.0.1:2",
                                                        "packet 1 0 -1", PacketText(0xFF, 1)}));
    EXPECT_EQ(queue.Refused(), 1u);
    EXPECT_EQ(queue.NotLogged(), 0u);
    EXPECT_FALSE(queue.Packet(connect.data(), 2, 1)) << "taken after Finish";
}

// The library keeps the logging thread waiting: records queue until the
// queue is full, the sender never waits, and what could not be queued is
// counted and said, at most once a second, before the next record that could.
TEST(LoggingQueue, AFullQueueDropsRecordsAndSaysHowManyOnceThereIsRoom) {
    HeldBackLibrary library;
    LoggingQueue queue(library, "ecu1 tap: ", 100us, 64 * 1024, &FakeNow);
    std::vector<std::uint8_t> packet(1000, 0x01);
    const auto fill = [&] {
        std::size_t queued = 0;
        for (std::uint8_t n = 0; queue.Packet((packet[0] = n, packet.data()), 1000, 1); ++n) ++queued;
        return queued;
    };
    const std::size_t first = fill();  // the library holds the first back: the rest wait
    ASSERT_GT(first, 100u);
    EXPECT_FALSE(queue.Packet(packet.data(), 1000, 1));  // the second lost; fill() lost the first
    library.Let(first);
    ASSERT_TRUE(WaitUntilDrained(queue));
    packet[0] = 0xA0;
    EXPECT_TRUE(queue.Packet(packet.data(), 1000, 1));  // after the note of 2 lost
    const std::size_t second = fill();                   // 0xA0 is held back now
    library.Let(second + 1);
    ASSERT_TRUE(WaitUntilDrained(queue));
    packet[0] = 0xB0;
    EXPECT_TRUE(queue.Packet(packet.data(), 1000, 1));  // within the second: no note yet
    gNow += 1s;
    packet[0] = 0xC0;
    EXPECT_TRUE(queue.Packet(packet.data(), 1000, 1));  // after the note of 1 lost
    library.LetAll();
    queue.Finish(20s);

    const std::vector<std::string> taken = library.Taken();
    ASSERT_EQ(taken.size(), first + second + 5);
    EXPECT_EQ(taken[first], "ecu1 tap: 2 records not logged: the logging queue was full");
    EXPECT_EQ(taken[first + 1], PacketText(0xA0, 1000));
    EXPECT_EQ(taken[first + second + 2], PacketText(0xB0, 1000));
    EXPECT_EQ(taken[first + second + 3], "ecu1 tap: 1 record not logged: the logging queue was full");
    EXPECT_EQ(taken[first + second + 4], PacketText(0xC0, 1000));
    for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(taken[i], PacketText(static_cast<std::uint8_t>(i), 1000)) << i;
    EXPECT_EQ(queue.NotLogged(), 3u);
}

// At the end the library gets a little while for what is queued; the rest
// is counted as not logged, and the end is not held up any longer.
TEST(LoggingQueue, WhatIsLeftAtTheEndIsCountedNotWaitedFor) {
    HeldBackLibrary library;
    LoggingQueue queue(library, "tap: ", 100us);
    const std::uint8_t daq[] = {0x00, 0x01};
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(queue.Packet(daq, 2, 0));
    library.Let(3);
    ASSERT_TRUE(library.WaitForTaken(3));
    // The fourth is held back past the grace.
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        library.LetAll();
    });
    queue.Finish(50ms);
    release.join();
    const std::size_t taken = library.Taken().size();
    EXPECT_GE(taken, 3u);
    EXPECT_LT(taken, 20u);
    EXPECT_EQ(taken + queue.NotLogged(), 20u);
}

}  // namespace
}  // namespace tamsel::tap

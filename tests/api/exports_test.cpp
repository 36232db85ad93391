// The five calls in one process attached to the area: control, filter, logging,
// draining and their outcomes for bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "store/capture_area.h"
#include "support/child_process.h"
#include "tamsel.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tamsel::test {
namespace {

using store::gAttachment;

struct Taken {
    std::int32_t result;
    std::uint16_t length;
    std::uint8_t type;
    std::uint32_t timestamp;
    std::vector<std::uint8_t> payload;
};

// Room for `size` - 7 payload bytes, with a canary byte behind them.
Taken Take(std::uint16_t size = 2000) {
    Taken t{0, 0xAAAA, 0xAB, 0xABCDEF01, std::vector<std::uint8_t>(size + 1u, 0xCD)};
    t.result = GetXcpCommand(size, t.payload.data(), &t.length, &t.type, &t.timestamp);
    return t;
}

std::vector<std::uint8_t> Packet(std::size_t length, std::uint8_t first = 0x42) {
    std::vector<std::uint8_t> p(length);
    for (std::size_t i = 0; i < length; ++i) p[i] = static_cast<std::uint8_t>(first + i);
    return p;
}

std::uint8_t Log(const std::vector<std::uint8_t>& p, std::uint8_t type = 9) {
    return AddXcpCommand(p.data(), static_cast<std::uint16_t>(p.size()), type);
}

class Exports : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(store::AttachArea()); }
    static void TearDownTestSuite() { store::DetachArea(); }
    void SetUp() override {
        ClearBuffer();
        ASSERT_EQ(Take().result, 0);
    }
    void TearDown() override { ClearBuffer(); }
    static const store::CaptureHeader& Header() { return *gAttachment.header; }
    static std::vector<int> Options() {
        const auto& h = Header();
        return {h.enabled, h.captureCommands, h.captureDaq, h.captureStim};
    }
};

TEST_F(Exports, CaptureOptionsStartsOnlyOnTheSwitchFromOffToOn) {
    const std::uint32_t before = platform::TickCount();
    EXPECT_EQ(CaptureOptions(1, 1, 0, 0), 1);
    const std::uint32_t start = gAttachment.captureStartTick;
    EXPECT_LE(before, start);
    EXPECT_LE(start, platform::TickCount());

    EXPECT_EQ(CaptureOptions(7, 2, 3, 4), 0) << "already on";
    EXPECT_EQ(gAttachment.captureStartTick, start);
    EXPECT_EQ(Options(), (std::vector<int>{7, 2, 3, 4})) << "bytes stored unchanged";

    EXPECT_EQ(CaptureOptions(0, 0, 1, 1), 0);
    EXPECT_EQ(Options(), (std::vector<int>{0, 0, 1, 1})) << "switching off still stores the options";
    EXPECT_EQ(CaptureOptions(1, 1, 0, 0), 1) << "on again";
    EXPECT_LE(start, gAttachment.captureStartTick);
}

TEST_F(Exports, ClearBufferDropsEverythingAndSwitchesCaptureOff) {
    CaptureOptions(1, 1, 1, 1);
    ASSERT_EQ(Log(Packet(10)), 1);
    ASSERT_EQ(AddComment("x"), 1);
    ClearBuffer();
    EXPECT_EQ(Options(), (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(Take().result, 0);

    EXPECT_EQ(Log(Packet(10)), 1) << "capture off: nothing to refuse";
    EXPECT_EQ(AddComment("x"), 1);
    EXPECT_EQ(Header().recordCount, 0) << "nothing logged until capture is on again";
    CaptureOptions(1, 1, 0, 0);
    EXPECT_EQ(Log(Packet(10)), 1);
    EXPECT_EQ(Take().result, 1);
}

TEST_F(Exports, SwitchingCaptureOffKeepsWhatWaits) {
    CaptureOptions(1, 1, 0, 0);
    ASSERT_EQ(Log(Packet(12)), 1);
    CaptureOptions(0, 1, 0, 0);
    EXPECT_EQ(Log(Packet(12)), 1);
    EXPECT_EQ(AddComment("ignored"), 1);
    EXPECT_EQ(Header().recordCount, 1);
    const Taken t = Take();
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.length, 12);
}

TEST_F(Exports, FilteredPacketIsNotLoggedAndNotRefused) {
    CaptureOptions(1, 1, 0, 0);                    // commands only
    EXPECT_EQ(Log(Packet(8, 0x10), XcpFromSlave), 1);  // DAQ
    EXPECT_EQ(Log(Packet(8, 0x10), XcpFromMaster), 1);  // STIM
    EXPECT_EQ(Header().recordCount, 0);
    EXPECT_EQ(Log(Packet(8, 0xFF), XcpFromSlave), 1);  // a response
    EXPECT_EQ(Take().type, XcpFromSlave);
}

TEST_F(Exports, CommentsCarryAtMostEightyCharactersAndTheirZero) {
    CaptureOptions(1, 0, 0, 0);  // comments are kept whatever the options say
    struct Case {
        std::size_t chars;
        std::uint16_t length;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{79, 80}, Case{80, 81}, Case{81, 81}, Case{300, 81}}) {
        std::string text(c.chars, 'a');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(AddComment(text.c_str()), 1);
        const Taken t = Take();
        EXPECT_EQ(t.result, 1) << c.chars;
        EXPECT_EQ(t.type, Comment);
        ASSERT_EQ(t.length, c.length) << c.chars;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.payload.data())), text.substr(0, 80));
        EXPECT_EQ(t.payload[c.length - 1], 0) << "ends with its zero";
    }
}

TEST_F(Exports, ResultsCountDownTheWaitingRecords) {
    CaptureOptions(1, 1, 0, 0);
    for (std::uint8_t i = 0; i < 4; ++i) ASSERT_EQ(Log(Packet(5, i)), 1);
    for (std::int32_t expected = 4; expected >= 1; --expected) {
        const Taken t = Take();
        EXPECT_EQ(t.result, expected);
        EXPECT_EQ(t.payload[0], 4 - expected) << "oldest first";
    }
    const Taken empty = Take();
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.type, 0xAB) << "left untouched";
    EXPECT_EQ(empty.timestamp, 0xABCDEF01u) << "left untouched";
}

TEST_F(Exports, TruncatedTakeFillsItsRoomAndKeepsTheNext) {
    CaptureOptions(1, 1, 0, 0);
    const auto big = Packet(200);
    ASSERT_EQ(Log(big), 1);
    ASSERT_EQ(Log(Packet(3, 7)), 1);
    const Taken t = Take(100);
    EXPECT_EQ(t.result, 2);
    EXPECT_EQ(t.length, 200);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 93, t.payload.begin()));
    EXPECT_EQ(t.payload[93], 0xCD) << "no more than size - 7 bytes";
    const Taken next = Take(100);
    EXPECT_EQ(next.result, 1);
    EXPECT_EQ(next.length, 3);
    EXPECT_EQ(next.payload[0], 7);
}

TEST_F(Exports, SizeWithoutRoomStoresNothingButStillTakes) {
    CaptureOptions(1, 1, 0, 0);
    for (std::uint16_t size = 0; size <= 7; ++size) {
        ASSERT_EQ(Log(Packet(30)), 1);
        const Taken t = Take(size);
        EXPECT_EQ(t.result, 1) << size;
        EXPECT_EQ(t.length, 30) << size;
        EXPECT_EQ(t.payload, std::vector<std::uint8_t>(size + 1u, 0xCD)) << "stored into " << size;
    }
    ASSERT_EQ(Log(Packet(30)), 1);
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t timestamp = 0;
    EXPECT_EQ(GetXcpCommand(500, nullptr, &length, &type, &timestamp), 1) << "null payload is room 0";
    EXPECT_EQ(length, 30);
    EXPECT_EQ(Take().result, 0);
}

TEST_F(Exports, MarkerStandsAheadOfTheNextRecordThatFitted) {
    CaptureOptions(1, 1, 1, 1);
    const std::uint32_t start = gAttachment.captureStartTick;
    int accepted = 0;
    std::uint32_t firstRefusal = 0;
    for (;;) {
        firstRefusal = platform::TickCount() - start;
        if (Log(Packet(1500)) == 0) break;
        ++accepted;
    }
    const std::uint32_t afterRefusal = platform::TickCount() - start;
    EXPECT_EQ(Log(Packet(1500)), 0) << "still refused, and no second marker";
    EXPECT_GT(accepted, 100);

    for (int i = 0; i < accepted; ++i) ASSERT_GE(Take().result, 1);
    ASSERT_EQ(Log(Packet(20, 0x33)), 1) << "room again";
    const Taken marker = Take();
    EXPECT_EQ(marker.result, -1);
    EXPECT_EQ(marker.length, 0);
    EXPECT_EQ(marker.type, 0xAB) << "a marker has no type";
    EXPECT_GE(marker.timestamp, firstRefusal) << "stamped with the first refusal";
    EXPECT_LE(marker.timestamp, afterRefusal);
    const Taken next = Take();
    EXPECT_EQ(next.result, 1);
    EXPECT_EQ(next.length, 20);
    EXPECT_EQ(next.payload[0], 0x33);
}

TEST_F(Exports, TimestampsCountFromThisProcessesSwitchOn) {
    CaptureOptions(1, 1, 0, 0);
    const std::uint32_t start = gAttachment.captureStartTick;
    const std::uint32_t before = platform::TickCount();
    ASSERT_EQ(Log(Packet(4)), 1);
    const std::uint32_t after = platform::TickCount();
    const Taken t = Take();
    EXPECT_GE(t.timestamp, before - start);
    EXPECT_LE(t.timestamp, after - start);
}

TEST_F(Exports, BadArgumentsLogNothingAndLoseNothing) {
    CaptureOptions(1, 1, 1, 1);
    const std::uint8_t packet[1] = {0xFF};
    EXPECT_EQ(AddXcpCommand(packet, 0, XcpFromSlave), 1) << "length 0 is never logged";
    EXPECT_EQ(AddXcpCommand(nullptr, 10, XcpFromSlave), 1);
    EXPECT_EQ(AddComment(nullptr), 1);
    EXPECT_EQ(Header().recordCount, 0);

    ASSERT_EQ(Log(Packet(6)), 1);
    std::uint8_t payload[64];
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t timestamp = 0;
    EXPECT_EQ(GetXcpCommand(64, payload, nullptr, &type, &timestamp), 0);
    EXPECT_EQ(GetXcpCommand(64, payload, &length, nullptr, &timestamp), 0);
    EXPECT_EQ(GetXcpCommand(64, payload, &length, &type, nullptr), 0);
    EXPECT_EQ(Header().recordCount, 1) << "the record waits for a proper call";
    EXPECT_EQ(GetXcpCommand(64, payload, &length, &type, &timestamp), 1);
    EXPECT_EQ(length, 6);
}

// Holds the area lock on a thread of its own until released: to this
// process's other threads, as to any other process, the lock is busy.
class LockHeldElsewhere {
public:
    LockHeldElsewhere() : holder_([this] { Hold(); }) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~LockHeldElsewhere() { Release(); }
    bool locked() const { return locked_; }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        changed_.notify_all();
        if (holder_.joinable()) holder_.join();
    }

private:
    void Hold() {
        const bool locked = store::LockArea();
        std::unique_lock<std::mutex> lock(mutex_);
        locked_ = locked;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return release_; });
        if (locked) store::UnlockArea();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, locked_ = false, release_ = false;
    std::thread holder_;
};

// Another process on the same area, as a second consumer: on "drain" it takes
// every waiting record, on "off-on" it switches capture off and on again, on
// "clear-on" it clears the ring and switches capture on; each time it says "done".
TAMSEL_HELPER(OtherConsumer) {
    if (!store::AttachArea()) return 1;
    HelperSays("attached");
    for (std::string word = HelperHears(); !word.empty(); word = HelperHears()) {
        if (word == "drain") {
            while (Take().result != 0) {
            }
        } else if (word == "off-on") {
            CaptureOptions(0, 1, 1, 1);
            CaptureOptions(1, 1, 1, 1);
        } else if (word == "clear-on") {
            ClearBuffer();
            CaptureOptions(1, 1, 1, 1);
        }
        HelperSays("done");
    }
    store::DetachArea();
    return 0;
}

// A call that does not get the lock loses its record and says so; the loss is
// shown by a marker, stamped when it began, that this process's next append to
// get the lock puts ahead of its own record. Later losses of the same stretch
// add no second marker; a clear in between drops it with everything else.
TEST_F(Exports, LockTimeOutIsALossAndTheNextAppendMarksIt) {
    struct Case {
        const char* what;
        std::function<std::uint8_t()> firstLost;
        bool clearedBetween;
    };
    const auto logPacket = [] { return Log(Packet(10)); };
    const auto logComment = [] { return AddComment("lost"); };
    for (const Case& c : {Case{"packet lost first", logPacket, false}, Case{"comment lost first", logComment, false},
                          Case{"cleared in between", logPacket, true}}) {
        SCOPED_TRACE(c.what);
        ClearBuffer();
        ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
        const std::uint32_t start = gAttachment.captureStartTick;
        ASSERT_EQ(Log(Packet(5, 0x11)), 1);

        LockHeldElsewhere held;
        ASSERT_TRUE(held.locked());
        const std::uint32_t beforeLoss = platform::TickCount() - start;
        EXPECT_EQ(c.firstLost(), 0) << "lost for want of the lock";
        const std::uint32_t afterLoss = platform::TickCount() - start;
        EXPECT_EQ(Log(Packet(7)), 0);
        EXPECT_EQ(AddComment("lost too"), 0);
        held.Release();
        EXPECT_EQ(Header().recordCount, 1) << "nothing is written without the lock";

        if (c.clearedBetween) {
            ClearBuffer();
            ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
            ASSERT_EQ(AddComment("after"), 1);
            const Taken after = Take();
            EXPECT_EQ(after.result, 1) << "the loss went with the clear";
            EXPECT_EQ(after.type, Comment);
            continue;
        }
        ASSERT_EQ(AddComment("after"), 1);
        EXPECT_EQ(Take().result, 3) << "the record from before the loss, then the marker and the next";
        const Taken marker = Take();
        EXPECT_EQ(marker.result, TAMSEL_OVERFLOW_MARKER);
        EXPECT_GE(marker.timestamp, beforeLoss) << "stamped when the first record was lost";
        EXPECT_LE(marker.timestamp, afterLoss);
        const Taken after = Take();
        EXPECT_EQ(after.result, 1);
        EXPECT_EQ(after.type, Comment);
        EXPECT_EQ(Take().result, 0) << "one marker for the whole stretch";
    }
}

// A loss belongs to the capture session it happened in. The session ends when
// capture is switched on afresh or the ring cleared, by any process (a loss
// from an earlier session would otherwise show up in a later, lossless one); a
// consumer that only drains the ring leaves it going.
TEST_F(Exports, ALockTimeOutLossIsShownOnlyInItsOwnSession) {
    struct Case {
        const char* what;
        std::function<void(ChildProcess& other)> between;
        bool shown;
    };
    const auto tell = [](const char* word) {
        return [word](ChildProcess& other) {
            ASSERT_TRUE(other.WriteLine(word));
            ASSERT_TRUE(other.WaitFor("done"));
        };
    };
    const auto offDrainedOn = [](ChildProcess&) {
        CaptureOptions(0, 1, 1, 1);
        while (Take().result != 0) {
        }
        ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
    };
    const Case cases[] = {
        {"another consumer drains the ring", tell("drain"), true},
        {"another consumer switches capture off and on", tell("off-on"), false},
        {"another consumer clears the ring", tell("clear-on"), false},
        {"this process switches capture off, drains and switches it on", offDrainedOn, false},
    };
    auto other = ChildProcess::Spawn("OtherConsumer");
    ASSERT_TRUE(other->WaitFor("attached"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearBuffer();
        ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
        ASSERT_EQ(Log(Packet(5, 0x11)), 1);
        {
            LockHeldElsewhere held;
            ASSERT_TRUE(held.locked());
            EXPECT_EQ(Log(Packet(10)), 0) << "lost for want of the lock";
        }
        c.between(*other);
        ASSERT_EQ(AddComment("after"), 1);
        std::vector<std::int32_t> results;
        for (Taken t = Take(); t.result != 0; t = Take()) results.push_back(t.result == 1 ? t.type : t.result);
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back(), Comment) << "the record logged after the loss comes last";
        EXPECT_EQ(std::count(results.begin(), results.end(), TAMSEL_OVERFLOW_MARKER), c.shown ? 1 : 0);
    }
    other->WriteLine("");
}

#if !defined(_WIN32)
// Bytes right before an inaccessible page: reading one byte too many faults.
class GuardedBytes {
public:
    GuardedBytes() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        base_ = static_cast<std::uint8_t*>(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardedBytes() { munmap(base_, 2 * page_); }
    std::uint8_t* LastBytes(std::size_t n) { return base_ + page_ - n; }

private:
    std::size_t page_;
    std::uint8_t* base_;
};

TEST_F(Exports, ReadsNeitherACommentPastItsEightiethCharacterNorAnEmptyPacket) {
    CaptureOptions(1, 1, 1, 1);
    GuardedBytes guarded;
    char* text = reinterpret_cast<char*>(guarded.LastBytes(80));
    std::memset(text, 'z', 80);  // no terminator before the guard page
    EXPECT_EQ(AddComment(text), 1);
    const Taken t = Take();
    EXPECT_EQ(t.length, 81);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.payload.data())), std::string(80, 'z'));

    EXPECT_EQ(AddXcpCommand(guarded.LastBytes(0), 0, XcpFromSlave), 1);
    EXPECT_EQ(Take().result, 0);
}
#endif

}  // namespace
}  // namespace tamsel::test

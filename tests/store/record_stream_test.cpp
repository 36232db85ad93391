// The record stream on a plain area-sized buffer with a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "store/capture_header.h"
#include "store/record_stream.h"

namespace tamsel::store {
namespace {

std::uint32_t gFakeTick = 0;
std::uint32_t FakeTick() { return gFakeTick; }

class RecordStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        area_.assign(AreaSize, 0xEE);  // ring bytes that are never written stay visible
        std::memset(area_.data(), 0, HeaderSize);
        EmptyRing(ring());
        gFakeTick = 1000;
    }

    CaptureHeader& header() { return *reinterpret_cast<CaptureHeader*>(area_.data()); }
    Ring ring() { return Ring{&header(), area_.data() + HeaderSize, RingCapacity}; }

    AppendResult Append(std::uint16_t length, std::uint8_t type = 9, std::uint8_t seed = 0) {
        std::vector<std::uint8_t> payload(length);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(seed + i * 7);
        return AppendRecord(ring(), FakeTick, type, payload.data(), length);
    }

    struct Taken {
        TakeResult result;
        std::uint16_t length;
        std::uint8_t type;
        std::uint32_t tick;
        std::vector<std::uint8_t> payload;
    };
    Taken Take(std::uint32_t room = 65535) {
        Taken t{TakeResult::Empty, 0xAAAA, 0xAB, 0xABCDEF01, std::vector<std::uint8_t>(room + 1, 0xCD)};
        t.result = TakeRecord(ring(), room, t.payload.data(), &t.length, &t.type, &t.tick);
        return t;
    }

    // Appends records until exactly `targetFree` (at least 6) ring bytes are free.
    void FillUntilFree(std::uint32_t targetFree) {
        while (static_cast<std::uint32_t>(header().freeBytes) > targetFree) {
            const std::uint32_t toUse = static_cast<std::uint32_t>(header().freeBytes) - targetFree;
            std::uint32_t length = std::min(toUse - RecordHeaderSize, 60000u);
            const std::uint32_t leftover = toUse - (RecordHeaderSize + length);
            if (leftover != 0 && leftover <= RecordHeaderSize) length -= 16;  // leave room for one more
            ASSERT_EQ(Append(static_cast<std::uint16_t>(length)), AppendResult::Appended);
        }
        ASSERT_EQ(static_cast<std::uint32_t>(header().freeBytes), targetFree);
    }

    std::vector<std::uint8_t> area_;
};

std::vector<std::uint8_t> ExpectedPayload(std::uint16_t length, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> p(length);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(seed + i * 7);
    return p;
}

TEST_F(RecordStreamTest, RecordWrapsAtEachOfItsBytesAndComesBackWhole) {
    for (std::uint16_t length : {std::uint16_t{1}, std::uint16_t{5}, std::uint16_t{300}}) {
        const std::uint32_t recordSize = RecordHeaderSize + length;
        for (std::uint32_t before = 0; before <= recordSize + 1; ++before) {
            SetUp();
            // An empty ring whose positions sit `before` bytes short of the end:
            // from a record that ends one byte before the end of the ring, through
            // one that ends exactly at it, to one that wraps at each of its bytes.
            const auto start = static_cast<std::int32_t>(RingCapacity - before);
            header().readPos = header().writePos = start % static_cast<std::int32_t>(RingCapacity);
            gFakeTick = 0x01020304u + before;
            ASSERT_EQ(Append(length, 4, static_cast<std::uint8_t>(before)), AppendResult::Appended);

            // The ring holds exactly what a byte-at-a-time writer would put there.
            std::vector<std::uint8_t> expected = {
                static_cast<std::uint8_t>(gFakeTick), static_cast<std::uint8_t>(gFakeTick >> 8),
                static_cast<std::uint8_t>(gFakeTick >> 16), static_cast<std::uint8_t>(gFakeTick >> 24),
                static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 4};
            const auto payload = ExpectedPayload(length, static_cast<std::uint8_t>(before));
            expected.insert(expected.end(), payload.begin(), payload.end());
            std::uint32_t pos = static_cast<std::uint32_t>(start) % RingCapacity;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(ring().bytes[pos], expected[i]) << "byte " << i << " wrap " << before;
                pos = (pos + 1) % RingCapacity;
            }
            EXPECT_EQ(ring().bytes[pos], 0xEE) << "wrote past the record";
            EXPECT_EQ(static_cast<std::uint32_t>(header().writePos), pos);

            const Taken t = Take();
            ASSERT_EQ(t.result, TakeResult::Record);
            EXPECT_EQ(t.length, length);
            EXPECT_EQ(t.type, 4);
            EXPECT_EQ(t.tick, gFakeTick);
            EXPECT_EQ(std::vector<std::uint8_t>(t.payload.begin(), t.payload.begin() + length), payload);
            EXPECT_EQ(header().readPos, header().writePos);
            EXPECT_EQ(header().freeBytes, static_cast<std::int32_t>(RingCapacity));
        }
    }
}

TEST_F(RecordStreamTest, AdmissionLeavesRoomForAMarker) {
    struct Case {
        std::uint32_t freeBefore;
        AppendResult expected;
        std::int32_t freeAfter;
    };
    const std::uint16_t length = 20;
    for (const Case c : {Case{length + 13u, AppendResult::Appended, 6},
                         Case{length + 12u, AppendResult::Refused, length + 12 - 6},
                         Case{length + 14u, AppendResult::Appended, 7}}) {
        SetUp();
        FillUntilFree(c.freeBefore);
        const std::int32_t countBefore = header().recordCount;
        EXPECT_EQ(Append(length), c.expected) << "free " << c.freeBefore;
        EXPECT_EQ(header().freeBytes, c.freeAfter) << "free " << c.freeBefore;
        EXPECT_EQ(header().recordCount, countBefore + 1) << "a record or its marker";
        EXPECT_TRUE(RingIsConsistent(ring()));
    }
}

TEST_F(RecordStreamTest, OneMarkerPerRunOfRefusalsStampedWithTheFirst) {
    FillUntilFree(40);
    const std::int32_t fillers = header().recordCount;
    gFakeTick = 5000;
    EXPECT_EQ(Append(100), AppendResult::Refused);
    EXPECT_EQ(header().overflowed, 1);
    const CaptureHeader afterFirst = header();
    gFakeTick = 6000;
    EXPECT_EQ(Append(100), AppendResult::Refused);
    EXPECT_EQ(Append(200), AppendResult::Refused);
    EXPECT_EQ(std::memcmp(&afterFirst, &header(), sizeof afterFirst), 0) << "later refusals change nothing";

    for (std::int32_t i = 0; i < fillers; ++i) ASSERT_EQ(Take().result, TakeResult::Record);
    gFakeTick = 7000;
    ASSERT_EQ(Append(3), AppendResult::Appended);
    EXPECT_EQ(header().overflowed, 0);

    const Taken marker = Take();
    EXPECT_EQ(marker.result, TakeResult::Marker);
    EXPECT_EQ(marker.tick, 5000u);
    EXPECT_EQ(marker.length, 0);
    EXPECT_EQ(marker.type, 0xAB) << "a marker has no type";
    const Taken next = Take();
    EXPECT_EQ(next.result, TakeResult::Record);
    EXPECT_EQ(next.tick, 7000u);
    EXPECT_EQ(next.length, 3);
    EXPECT_EQ(Take().result, TakeResult::Empty);
}

// A loss the ring never saw (a call that did not get the lock) is shown as a
// refusal run's first loss: a marker with the loss's own time, unless a run is
// in progress; the next record that fits ends the run, one that does not adds
// nothing.
TEST_F(RecordStreamTest, LossWithoutTheLockIsMarkedAsARefusalRunIs) {
    struct Case {
        const char* what;
        bool inRun;               // a refusal at tick 5000 came first
        std::uint16_t next;       // the record appended at tick 7000 afterwards
        std::vector<std::uint32_t> markers;  // the marker ticks taken, in order
        bool nextTaken;
    };
    for (const Case& c : {Case{"room for the next", false, 3, {3000}, true},
                          Case{"next refused", false, 100, {3000}, false},
                          Case{"run in progress", true, 3, {5000}, true}}) {
        SCOPED_TRACE(c.what);
        SetUp();
        FillUntilFree(40);
        const std::int32_t fillers = header().recordCount;
        if (c.inRun) {
            gFakeTick = 5000;
            ASSERT_EQ(Append(100), AppendResult::Refused);
        }
        const std::vector<std::uint8_t> before(area_);
        gFakeTick = 9999;  // the loss's time is the one given, never the clock's
        MarkLoss(ring(), 3000);
        EXPECT_EQ(header().overflowed, 1);
        if (c.inRun) {
            EXPECT_EQ(area_, before) << "a run in progress has its marker";
        }
        EXPECT_TRUE(RingIsConsistent(ring()));

        gFakeTick = 7000;
        EXPECT_EQ(Append(c.next), c.nextTaken ? AppendResult::Appended : AppendResult::Refused);
        EXPECT_EQ(header().overflowed, c.nextTaken ? 0 : 1);
        for (std::int32_t i = 0; i < fillers; ++i) ASSERT_EQ(Take().result, TakeResult::Record);
        for (const std::uint32_t tick : c.markers) {
            const Taken marker = Take();
            EXPECT_EQ(marker.result, TakeResult::Marker);
            EXPECT_EQ(marker.tick, tick);
        }
        if (c.nextTaken) {
            const Taken next = Take();
            EXPECT_EQ(next.result, TakeResult::Record);
            EXPECT_EQ(next.tick, 7000u);
        }
        EXPECT_EQ(Take().result, TakeResult::Empty);
    }
}

// Records of one size, from an empty ring and then in the steady state of a full
// one (take one entry, log until refused, again and again): every run of
// refusals leaves its marker, whatever the size leaves over at the end of the
// ring, and every record logged comes out.
TEST_F(RecordStreamTest, EveryRunOfRefusalsLeavesAMarker) {
    for (std::uint16_t length : {2, 5, 11, 20, 28, 29, 47, 54, 64, 1500}) {
        SetUp();
        int appended = 0, runs = 0, records = 0, markers = 0;
        bool inRun = false;
        auto logUntilRefused = [&] {
            while (Append(length) == AppendResult::Appended) {
                ++appended;
                inRun = false;
            }
            // A refusal with no record logged since the last one goes on with its run.
            if (!inRun) ++runs;
            inRun = true;
        };
        auto takeOne = [&] {
            const TakeResult result = Take().result;
            records += result == TakeResult::Record;
            markers += result == TakeResult::Marker;
            return result;
        };
        logUntilRefused();
        for (int cycle = 0; cycle < 300; ++cycle) {
            ASSERT_NE(takeOne(), TakeResult::Empty);
            logUntilRefused();
        }
        while (takeOne() != TakeResult::Empty) {
        }
        EXPECT_EQ(records, appended) << "length " << length;
        EXPECT_EQ(markers, runs) << "length " << length;
    }
}

// Judged from the header alone, without the lock: certain only inside a run of
// refusals, for a record that does not fit, from counters that hold together.
TEST_F(RecordStreamTest, RefusalIsCertainOnlyInARunAndFromAWholeHeader) {
    FillUntilFree(40);
    EXPECT_FALSE(RefusalIsCertain(ring(), 100)) << "no run of refusals yet: its marker must be written";
    ASSERT_EQ(Append(100), AppendResult::Refused);  // the marker: 34 bytes free
    EXPECT_TRUE(RefusalIsCertain(ring(), 100));
    EXPECT_TRUE(RefusalIsCertain(ring(), 22)) << "22 + 13 > 34";
    EXPECT_FALSE(RefusalIsCertain(ring(), 21)) << "fits";
    const CaptureHeader whole = header();
    header().freeBytes += 71;  // as a take half published it
    EXPECT_FALSE(RefusalIsCertain(ring(), 100)) << "counters that do not hold together";
    header() = whole;
    ASSERT_EQ(Take().result, TakeResult::Record);
    ASSERT_EQ(Append(21), AppendResult::Appended);
    EXPECT_FALSE(RefusalIsCertain(ring(), 100)) << "the run ended with the append";
}

TEST_F(RecordStreamTest, TruncatedTakeReportsFullLengthAndKeepsTheNextRecord) {
    for (std::uint32_t room : {93u, 0u}) {
        SetUp();
        ASSERT_EQ(Append(200, 1, 3), AppendResult::Appended);
        ASSERT_EQ(Append(10, 0, 9), AppendResult::Appended);
        Taken t = Take(room);
        EXPECT_EQ(t.result, TakeResult::Record);
        EXPECT_EQ(t.length, 200);
        const auto full = ExpectedPayload(200, 3);
        EXPECT_TRUE(std::equal(full.begin(), full.begin() + room, t.payload.begin()));
        EXPECT_EQ(t.payload[room], 0xCD) << "stored beyond the room";
        const Taken next = Take();
        EXPECT_EQ(next.result, TakeResult::Record);
        EXPECT_EQ(next.type, 0);
        EXPECT_EQ(std::vector<std::uint8_t>(next.payload.begin(), next.payload.begin() + 10),
                  ExpectedPayload(10, 9));
    }
}

TEST_F(RecordStreamTest, EmptyTakeWritesOnlyTheLength) {
    const Taken t = Take();
    EXPECT_EQ(t.result, TakeResult::Empty);
    EXPECT_EQ(t.length, 0);
    EXPECT_EQ(t.type, 0xAB);
    EXPECT_EQ(t.tick, 0xABCDEF01u);
}

TEST_F(RecordStreamTest, FullDrainAfterWrapsAndOverflowRestoresTheInvariants) {
    // Several laps around the ring with overflows along the way.
    std::uint32_t seed = 1;
    for (int round = 0; round < 2000; ++round) {
        seed = seed * 1103515245u + 12345u;
        const auto length = static_cast<std::uint16_t>(1 + (seed >> 8) % 3000);
        Append(length, static_cast<std::uint8_t>(round));
        if (round % 3 == 0) Take(static_cast<std::uint32_t>(seed % 100));
        ASSERT_TRUE(RingIsConsistent(ring())) << "round " << round;
    }
    while (Take().result != TakeResult::Empty) {
    }
    EXPECT_EQ(header().recordCount, 0);
    EXPECT_EQ(header().freeBytes, static_cast<std::int32_t>(RingCapacity));
    EXPECT_EQ(header().readPos, header().writePos);
}

// Headers as a crashed or buggy process may leave them. Whatever they hold, the
// stream stays inside the ring and starts again from empty rather than serve
// garbage.
TEST_F(RecordStreamTest, UntrustworthyHeaderIsEmptiedNotServed) {
    struct Case {
        const char* what;
        void (*scribble)(CaptureHeader&);
    };
    const Case cases[] = {
        {"read position past the ring", [](CaptureHeader& h) { h.readPos = 300000; }},
        {"negative write position", [](CaptureHeader& h) { h.writePos = -5; }},
        {"negative free bytes", [](CaptureHeader& h) { h.freeBytes = -1; }},
        {"more free bytes than the ring", [](CaptureHeader& h) { h.freeBytes = 262121; }},
        {"waiting bytes with no record counted", [](CaptureHeader& h) { h.recordCount = 0; }},
        {"negative record count", [](CaptureHeader& h) { h.recordCount = -2; }},
        {"free bytes that disagree with the positions", [](CaptureHeader& h) { h.freeBytes -= 1; }},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(Append(50), AppendResult::Appended);
        c.scribble(header());
        EXPECT_FALSE(RingIsConsistent(ring())) << c.what;
        const Taken t = Take();
        EXPECT_EQ(t.result, TakeResult::Empty) << c.what;
        EXPECT_EQ(t.length, 0) << c.what;
        EXPECT_TRUE(RingIsConsistent(ring())) << c.what;
        ASSERT_EQ(Append(8, 3), AppendResult::Appended) << c.what;
        EXPECT_EQ(Take().length, 8) << c.what;
    }
}

TEST_F(RecordStreamTest, EntryLongerThanTheWaitingBytesIsNotServed) {
    ASSERT_EQ(Append(50), AppendResult::Appended);
    ring().bytes[4] = 0xFF;  // the record now claims 0x..FF payload bytes
    ring().bytes[5] = 0x7F;
    EXPECT_FALSE(RingIsConsistent(ring()));
    EXPECT_EQ(Take().result, TakeResult::Empty);
    EXPECT_EQ(header().recordCount, 0);
    EXPECT_EQ(header().freeBytes, static_cast<std::int32_t>(RingCapacity));
}

// The counters a holder killed part-way leaves: those it had published of
// `after`, the rest still as in `before`.
enum Field { FreeBytes = 1, WritePos = 2, ReadPos = 4, RecordCount = 8 };
CaptureHeader Published(const CaptureHeader& before, const CaptureHeader& after, int fields) {
    CaptureHeader h = before;
    if (fields & FreeBytes) h.freeBytes = after.freeBytes;
    if (fields & WritePos) h.writePos = after.writePos;
    if (fields & ReadPos) h.readPos = after.readPos;
    if (fields & RecordCount) h.recordCount = after.recordCount;
    return h;
}

std::string Counters(const CaptureHeader& h) {
    return std::to_string(h.recordCount) + " " + std::to_string(h.readPos) + " " + std::to_string(h.writePos) +
           " " + std::to_string(h.freeBytes);
}

// A holder dies at each point where an append, a take or an emptying publishes
// its counters. The next holder keeps every whole entry: the ring reads as if
// the operation had happened or as if it had not, never emptied.
TEST_F(RecordStreamTest, RecoveryAfterADeadHolderKeepsEveryWholeEntry) {
    enum class Op { Append, Take, TakeLast, Empty, FillingMarker };
    struct Case {
        const char* what;
        Op op;
        int published;  // the fields published before the holder died
        bool happened;  // the ring then reads as after the operation
    };
    const Case cases[] = {
        {"append, free bytes published", Op::Append, FreeBytes, false},
        {"append, free bytes and position published", Op::Append, FreeBytes | WritePos, true},
        {"take, position published", Op::Take, ReadPos, true},
        {"take, position and free bytes published", Op::Take, ReadPos | FreeBytes, true},
        {"take of the last entry, position published", Op::TakeLast, ReadPos, true},
        {"emptying, count published", Op::Empty, RecordCount, true},
        {"emptying, count and read position published", Op::Empty, RecordCount | ReadPos, true},
        {"marker that fills the ring, free bytes published", Op::FillingMarker, FreeBytes, false},
        {"marker that fills the ring, free bytes and position published", Op::FillingMarker,
         FreeBytes | WritePos, true},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.op == Op::FillingMarker) {
            FillUntilFree(6);
        } else {
            ASSERT_EQ(Append(30, 1, 1), AppendResult::Appended);
            if (c.op != Op::TakeLast) {
                ASSERT_EQ(Append(40, 2, 2), AppendResult::Appended);
            }
        }
        const CaptureHeader before = header();
        switch (c.op) {
            case Op::Append: ASSERT_EQ(Append(25, 3, 3), AppendResult::Appended); break;
            case Op::Take:
            case Op::TakeLast: ASSERT_EQ(Take().result, TakeResult::Record); break;
            case Op::Empty: EmptyRing(ring()); break;
            case Op::FillingMarker: ASSERT_EQ(Append(100), AppendResult::Refused); break;
        }
        const CaptureHeader after = header();
        header() = Published(before, after, c.published);
        header().enabled = 1;
        header().captureDaq = 1;

        RecoverAbandonedRing(ring(), FakeTick);
        EXPECT_EQ(Counters(header()), Counters(c.happened ? after : before)) << c.what;
        EXPECT_TRUE(RingIsConsistent(ring())) << c.what;
        EXPECT_EQ(header().enabled, 1) << "options survive recovery";
        EXPECT_EQ(header().captureDaq, 1);
    }
}

TEST_F(RecordStreamTest, RecoveryDropsOnlyATornTailAndMarksTheLoss) {
    ASSERT_EQ(Append(30, 1, 1), AppendResult::Appended);
    ASSERT_EQ(Append(40, 2, 2), AppendResult::Appended);
    const CaptureHeader whole = header();
    RecoverAbandonedRing(ring(), FakeTick);
    EXPECT_EQ(std::memcmp(&whole, &header(), sizeof whole), 0) << "a whole ring is served as it is";

    // Behind the two records the chain meets bytes that claim more than is there.
    header().writePos += 20;
    header().freeBytes -= 20;
    header().recordCount += 1;
    gFakeTick = 4242;
    RecoverAbandonedRing(ring(), FakeTick);
    EXPECT_TRUE(RingIsConsistent(ring()));
    EXPECT_EQ(header().recordCount, 3);
    EXPECT_EQ(header().writePos, whole.writePos + 6);
    EXPECT_EQ(header().overflowed, 1) << "the marker starts a run";
    EXPECT_EQ(Take().length, 30);
    EXPECT_EQ(Take().length, 40);
    const Taken marker = Take();
    EXPECT_EQ(marker.result, TakeResult::Marker);
    EXPECT_EQ(marker.tick, 4242u);
    EXPECT_EQ(Take().result, TakeResult::Empty);
}

TEST_F(RecordStreamTest, RecoveryMakesRoomForItsMarker) {
    // A 40-byte ring holding a 37-byte record and 2 torn bytes: 1 byte free.
    ASSERT_EQ(AppendRecord(Ring{&header(), ring().bytes, 60}, FakeTick, 9, ExpectedPayload(30).data(), 30),
              AppendResult::Appended);
    const Ring small{&header(), ring().bytes, 40};
    header().writePos = 39;
    header().freeBytes = 1;
    header().recordCount = 2;
    RecoverAbandonedRing(small, FakeTick);
    EXPECT_TRUE(RingIsConsistent(small));
    EXPECT_EQ(Counters(header()), "1 0 6 34") << "the record gave way to the marker";
    std::uint16_t length = 1;
    std::uint8_t type = 0;
    std::uint32_t tick = 0;
    EXPECT_EQ(TakeRecord(small, 0, nullptr, &length, &type, &tick), TakeResult::Marker);
}

TEST_F(RecordStreamTest, RecoveryEmptiesAHeaderOutOfRange) {
    struct Case {
        const char* what;
        void (*scribble)(CaptureHeader&);
    };
    const Case cases[] = {
        {"read position past the ring", [](CaptureHeader& h) { h.readPos = 300000; }},
        {"negative free bytes", [](CaptureHeader& h) { h.freeBytes = -1; }},
        {"more entries than the ring holds", [](CaptureHeader& h) { h.recordCount = 262120 / 6 + 1; }},
        {"no entry counted", [](CaptureHeader& h) { h.recordCount = 0; }},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(Append(50), AppendResult::Appended);
        header().enabled = 1;
        c.scribble(header());
        RecoverAbandonedRing(ring(), FakeTick);
        EXPECT_EQ(Counters(header()), "0 0 0 262120") << c.what;
        EXPECT_EQ(header().enabled, 1) << c.what;
    }
}

}  // namespace
}  // namespace tamsel::store

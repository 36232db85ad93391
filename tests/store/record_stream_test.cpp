// The record stream on a plain area-sized buffer with a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

    // Appends records until exactly `targetFree` (at least 2) ring bytes are free.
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

TEST_F(RecordStreamTest, AdmissionNeedsTwoBytesBeyondTheRecord) {
    struct Case {
        std::uint32_t freeBefore;
        AppendResult expected;
        std::int32_t freeAfter;
    };
    const std::uint16_t length = 20;
    for (const Case c : {Case{length + 9u, AppendResult::Appended, 2},
                         Case{length + 8u, AppendResult::Refused, length + 8 - 6},
                         Case{length + 10u, AppendResult::Appended, 3}}) {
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

TEST_F(RecordStreamTest, MarkerNeedsSixFreeBytes) {
    for (std::uint32_t freeBytes : {2u, 3u, 4u, 5u, 6u}) {
        SetUp();
        FillUntilFree(freeBytes);
        const std::int32_t count = header().recordCount;
        const std::int32_t writePos = header().writePos;
        EXPECT_EQ(Append(1), AppendResult::Refused);
        EXPECT_EQ(header().overflowed, 1);
        const bool marker = freeBytes >= MarkerSize;
        EXPECT_EQ(header().recordCount, count + (marker ? 1 : 0)) << "free " << freeBytes;
        EXPECT_EQ(header().freeBytes, static_cast<std::int32_t>(freeBytes - (marker ? 6 : 0)));
        EXPECT_EQ(header().writePos == writePos, !marker);
        EXPECT_TRUE(RingIsConsistent(ring()));
    }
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

TEST_F(RecordStreamTest, RecoveryKeepsAWholeRingAndEmptiesAHalfPublishedOne) {
    ASSERT_EQ(Append(30), AppendResult::Appended);
    ASSERT_EQ(Append(40), AppendResult::Appended);
    const CaptureHeader whole = header();
    RecoverAbandonedRing(ring());
    EXPECT_EQ(std::memcmp(&whole, &header(), sizeof whole), 0);

    // A holder that died after publishing the write position and free bytes of a
    // third record, but before its count.
    ASSERT_EQ(Append(25), AppendResult::Appended);
    header().recordCount -= 1;
    header().enabled = 1;
    header().captureDaq = 1;
    RecoverAbandonedRing(ring());
    EXPECT_EQ(header().recordCount, 0);
    EXPECT_EQ(header().freeBytes, static_cast<std::int32_t>(RingCapacity));
    EXPECT_EQ(header().enabled, 1) << "options survive recovery";
    EXPECT_EQ(header().captureDaq, 1);
}

}  // namespace
}  // namespace tamsel::store

// The drain thread and the buffer behind it, over a stand-in for the capture
// area: what the drain takes arrives whole and in order, a full buffer makes
// it stop taking, a stop takes what was waiting and no more, and a restart of
// capture in the middle keeps the records' clock going.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pipeline/capture_buffer.h"
#include "pipeline/drain.h"
#include "pipeline/empty_ring_wait.h"
#include "pipeline/output_loop.h"
#include "support/fake_ring.h"
#include "support/jsonl_reader.h"
#include "support/test_files.h"

namespace tamsel::tools {
namespace {

using test::FakeEntry;
using test::FakeRing;

constexpr std::size_t kTwoBlocks = 2 * CaptureBuffer::kBlockBytes;

// Entry i: a length that varies from 1 byte to the largest record, and bytes
// that follow from i; every 97th is an overflow marker.
FakeEntry Numbered(std::uint32_t i) {
    FakeEntry entry;
    entry.timestamp = 1000 + i;
    if (i % 97 == 96) {
        entry.marker = true;
        return entry;
    }
    static const std::size_t kLengths[] = {1, 7, 64, 300, 4000, 65535, 20000};
    entry.type = static_cast<std::uint8_t>(i % 5);
    entry.bytes.resize(kLengths[i % 7]);
    for (std::size_t k = 0; k < entry.bytes.size(); ++k) entry.bytes[k] = static_cast<std::uint8_t>(i * 31 + k);
    return entry;
}

void ExpectIsNumbered(const Entry& entry, std::uint32_t i) {
    const FakeEntry expected = Numbered(i);
    ASSERT_EQ(entry.header.timestamp, expected.timestamp) << "entry " << i;
    ASSERT_EQ(entry.header.marker != 0, expected.marker) << "entry " << i;
    if (expected.marker) return;
    ASSERT_EQ(entry.header.type, expected.type) << "entry " << i;
    ASSERT_EQ(entry.header.length, expected.bytes.size()) << "entry " << i;
    ASSERT_EQ(entry.stored, std::min(expected.bytes.size(), CaptureBuffer::kMaxStored)) << "entry " << i;
    ASSERT_TRUE(std::equal(entry.payload, entry.payload + entry.stored, expected.bytes.begin())) << "entry " << i;
}

// Reads `count` entries as they come and checks each.
void ReadNumbered(CaptureBuffer& buffer, std::uint32_t first, std::uint32_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Entry entry;
    for (std::uint32_t i = first; i < first + count;) {
        if (!buffer.Peek(&entry)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "entry " << i << " never came";
            std::this_thread::yield();
            continue;
        }
        ExpectIsNumbered(entry, i);
        buffer.Pop();
        ++i;
    }
}

class DrainTest : public ::testing::Test {
protected:
    void SetUp() override { FakeRing::Instance().Reset(); }
    std::atomic<bool> stop_{false};
};

TEST_F(DrainTest, EverySizeArrivesWholeAndInOrderWhileBothThreadsRun) {
    constexpr std::uint32_t kEntries = 3000;  // about 90 MB through 2 MB of blocks
    CaptureBuffer buffer(kTwoBlocks);
    Drain drain(buffer, &FakeRing::Take, DrainLimits{kEntries, std::nullopt}, stop_);
    std::thread producer([] {
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            FakeRing::Instance().Push(Numbered(i));
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    std::thread drainer([&] { drain.Run(); });
    ReadNumbered(buffer, 0, kEntries);
    producer.join();
    drainer.join();
    EXPECT_EQ(drain.End(), DrainEnd::CountReached);
    EXPECT_EQ(drain.First(), FirstAnswer::Answered);
    Entry entry;
    EXPECT_FALSE(buffer.Peek(&entry));
}

TEST_F(DrainTest, AFullBufferStopsTheTakingUntilTheOutputCatchesUp) {
    // Entries of the largest size: 16 fill a block, so two blocks hold 32, and
    // the drain holds one more that it took and could not store.
    constexpr std::uint32_t kEntries = 100;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        FakeEntry entry = Numbered(5);
        entry.timestamp = i;
        FakeRing::Instance().Push(entry);
    }
    CaptureBuffer buffer(kTwoBlocks);
    Drain drain(buffer, &FakeRing::Take, DrainLimits{}, stop_);
    std::thread drainer([&] { drain.Run(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (drain.TimesFull() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(drain.TimesFull(), 1u);
    // Full: what it could not store stays in the ring, where the library's
    // overflow marking takes over.
    EXPECT_EQ(FakeRing::Instance().Waiting(), kEntries - 33);
    EXPECT_EQ(drain.Taken(), 33u);

    Entry entry;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        while (!buffer.Peek(&entry)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "entry " << i << " never came";
            std::this_thread::yield();
        }
        ASSERT_EQ(entry.header.timestamp, i);
        ASSERT_EQ(entry.stored, CaptureBuffer::kMaxStored);
        ASSERT_EQ(entry.payload[entry.stored - 1], Numbered(5).bytes[entry.stored - 1]);
        buffer.Pop();
    }
    stop_ = true;
    drainer.join();
    EXPECT_EQ(drain.End(), DrainEnd::Stopped);
    EXPECT_EQ(drain.Taken(), kEntries);
}

TEST_F(DrainTest, AStopTakesWhatWasWaitingAndNothingLoggedAfter) {
    for (std::uint32_t i = 0; i < 10; ++i) FakeRing::Instance().Push(Numbered(i));
    CaptureBuffer buffer(kTwoBlocks);
    // Producers keep logging while the drain finishes: one more for each taken.
    struct Refill {
        static std::int32_t Take(std::uint16_t size, std::uint8_t* payload, std::uint16_t* length,
                                 std::uint8_t* type, std::uint32_t* timestamp) {
            const std::int32_t result = FakeRing::Take(size, payload, length, type, timestamp);
            if (result != 0) FakeRing::Instance().Push(Numbered(100 + *timestamp));
            return result;
        }
    };
    stop_ = true;
    Drain drain(buffer, &Refill::Take, DrainLimits{}, stop_);
    drain.Run();
    EXPECT_EQ(drain.End(), DrainEnd::Stopped);
    EXPECT_EQ(drain.Taken(), 10u);
    ReadNumbered(buffer, 0, 10);
    Entry entry;
    EXPECT_FALSE(buffer.Peek(&entry));
    EXPECT_EQ(FakeRing::Instance().Waiting(), 10u);
}

TEST_F(DrainTest, ALibraryThatWritesNothingIsToldApartFromAnEmptyRing) {
    CaptureBuffer buffer(kTwoBlocks);
    stop_ = true;
    Drain empty(buffer, &FakeRing::Take, DrainLimits{}, stop_);
    empty.Run();
    EXPECT_EQ(empty.First(), FirstAnswer::Answered);

    FakeRing::Instance().SetAnswering(false);
    FakeRing::Instance().Push(Numbered(0));
    Drain silent(buffer, &FakeRing::Take, DrainLimits{}, stop_);
    silent.Run();
    EXPECT_EQ(silent.First(), FirstAnswer::NoAnswer);
    EXPECT_EQ(silent.Taken(), 0u);
}

// A restart asked for while the drain takes B: the records still waiting
// then (C, D) are dropped with the ring, E is logged after the new switch-on
// and stamped from it. The output shows E on the clock of A and B.
struct RestartCase {
    const char* what;
    std::optional<std::uint32_t> switchOnTick;  // what the restart reports
    std::int64_t timeOfE;
};

void PrintTo(const RestartCase& restartCase, std::ostream* out) { *out << restartCase.what; }

class RestartTest : public ::testing::TestWithParam<RestartCase> {
protected:
    static Drain* drain_;
    static std::int32_t TakeAndAskAtB(std::uint16_t size, std::uint8_t* payload, std::uint16_t* length,
                                      std::uint8_t* type, std::uint32_t* timestamp) {
        const std::int32_t result = FakeRing::Take(size, payload, length, type, timestamp);
        if (result > 0 && *timestamp == 6) drain_->RequestRestart();
        return result;
    }
    static std::optional<std::uint32_t> Restart(void* context) {
        FakeRing::Instance().Reset();
        FakeRing::Instance().Push(FakeEntry{false, 7, 2, {'E', 0}});
        return static_cast<const RestartCase*>(context)->switchOnTick;
    }
};
Drain* RestartTest::drain_ = nullptr;

TEST_P(RestartTest, RecordsAfterARestartKeepTheClockOfThoseBefore) {
    RestartCase restartCase = GetParam();
    FakeRing::Instance().Reset();
    for (const auto& [tick, text] : {std::pair{5u, 'A'}, {6u, 'B'}, {8u, 'C'}, {9u, 'D'}}) {
        FakeRing::Instance().Push(FakeEntry{false, tick, 2, {static_cast<std::uint8_t>(text), 0}});
    }
    CaptureBuffer buffer(kTwoBlocks);
    std::atomic<bool> stop{false};
    Drain drain(buffer, &TakeAndAskAtB, DrainLimits{3, std::nullopt}, stop);
    drain_ = &drain;
    drain.SetRestart(&RestartTest::Restart, &restartCase);
    drain.Run();
    EXPECT_EQ(drain.End(), DrainEnd::CountReached);
    EXPECT_EQ(FakeRing::Instance().Waiting(), 0u);

    test::TempDir dir;
    const int fd = ::open(dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    OutputSink sink(fd);
    auto writer = MakeWriter(OutputFormat::Jsonl, sink, SessionInfo{});
    TrafficSummary summary;
    OutputSettings settings;
    settings.clockZeroTick = 1000;  // the first switch-on
    OutputLoop loop(buffer, drain, *writer, sink, settings, summary, nullptr, nullptr);
    EXPECT_EQ(loop.Run(), OutputEnd::Done);
    ::close(fd);

    std::vector<std::string> seen;
    for (const nlohmann::json& row : test::ParseJsonl(test::ReadFile(dir.File("out")))) {
        seen.push_back(row["seq"].dump() + " " + row["text"].get<std::string>() + " " + row["time_ms"].dump());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1 A 5", "2 B 6", "3 E " + std::to_string(restartCase.timeOfE)}))
        << restartCase.what;
}

INSTANTIATE_TEST_SUITE_P(
    Drain, RestartTest,
    ::testing::Values(RestartCase{"switched on anew at tick 1500", 1500u, 507},
                      // Another consumer switched it on in between: the library
                      // counts as before.
                      RestartCase{"switched on by another consumer", std::nullopt, 7}));

// An empty ring: polls first, then naps that double up to a millisecond and
// no further; a record found starts the polls again. tamsel-bench waits by
// the same rule, so a change here shows in its figures too.
TEST(EmptyRingWaitTest, PollsThenNapsLongerEachTimeUpToAMillisecond) {
    EmptyRingWait wait;
    const auto naps = [&wait](unsigned looks) {
        std::vector<long long> seen;
        for (unsigned i = 0; i < looks; ++i) seen.push_back(static_cast<long long>(wait.Next().count()));
        return seen;
    };
    const std::vector<long long> polls(EmptyRingWait::kPollsBeforeNap - 1, 0);
    EXPECT_EQ(naps(EmptyRingWait::kPollsBeforeNap - 1), polls);
    EXPECT_FALSE(wait.Napping());
    EXPECT_EQ(naps(9), (std::vector<long long>{20000, 40000, 80000, 160000, 320000, 640000, 1000000, 1000000,
                                               1000000}));
    EXPECT_TRUE(wait.Napping());
    wait.Reset();
    EXPECT_FALSE(wait.Napping());
    EXPECT_EQ(naps(EmptyRingWait::kPollsBeforeNap - 1), polls);
}

}  // namespace
}  // namespace tamsel::tools

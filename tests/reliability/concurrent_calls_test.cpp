// Several threads of one process calling every exported function at once: the
// option bytes and captureStartTick written by CaptureOptions while producers
// read them, appends, takes and ClearBuffer under the lock. Built with
// ThreadSanitizer (the tsan preset) no data race may be reported; in every build
// each record taken must be whole and each result one the call may give.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "storm_support.h"
#include "tamsel.h"

namespace tamsel::test {
namespace {

constexpr int Producers = 3;
constexpr int Consumers = 2;
constexpr int Controllers = 1;
constexpr int CallsPerThread = 20000;

class ConcurrentCallsTest : public AttachedAreaTest {};

TEST_F(ConcurrentCallsTest, EveryExportedFunctionFromSeveralThreadsAtOnce) {
    ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
    std::atomic<std::uint64_t> badResults{0}, torn{0}, taken{0}, logged{0};
    std::atomic<int> producersLeft{Producers};
    std::vector<std::thread> threads;
    const std::string longComment(100, 'c');

    for (int p = 0; p < Producers; ++p) {
        threads.emplace_back([&, p] {
            std::mt19937 random(static_cast<std::uint32_t>(p));
            for (int i = 0; i < CallsPerThread; ++i) {
                std::uint8_t result = 0;
                if (i % 16 == 0) {
                    result = AddComment(longComment.c_str());
                } else {
                    // Types 0 to 4 go through the filter, whose option bytes the
                    // controller keeps changing; 9 always passes.
                    constexpr std::uint8_t filtered[] = {XcpFromSlave, XcpFromMaster, CcpFromMaster, CcpFromSlave};
                    const std::uint8_t type = i % 2 ? StormType : filtered[random() % 4];
                    auto record = MakeStormRecord(static_cast<std::uint16_t>(p + 1), static_cast<std::uint32_t>(i),
                                                  MinStormRecord + random() % 200);
                    record[0] = static_cast<std::uint8_t>(random());  // the packet identifier the filter reads
                    result = AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), type);
                }
                if (result > 1) ++badResults;
                if (result == 1) ++logged;
            }
            --producersLeft;
        });
    }
    for (int c = 0; c < Consumers; ++c) {
        threads.emplace_back([&] {
            std::uint8_t payload[300];
            while (producersLeft > 0) {
                std::uint16_t length = 0;
                std::uint8_t type = 0;
                std::uint32_t timestamp = 0;
                const std::int32_t n = GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp);
                if (n < -1) ++badResults;
                if (n >= 1) {
                    ++taken;
                    // Comments are cut to 80 characters and a zero; everything else
                    // is a record of at most 206 bytes that fits the payload place.
                    if (type == Comment ? length != 81 || payload[80] != 0 : length > 206) ++torn;
                }
            }
        });
    }
    for (int c = 0; c < Controllers; ++c) {
        threads.emplace_back([&] {
            std::mt19937 random(99);
            while (producersLeft > 0) {
                const auto bits = random();
                const std::uint8_t started = CaptureOptions(1, bits & 1, bits >> 1 & 1, bits >> 2 & 1);
                if (started > 1) ++badResults;
                if (bits % 64 == 0) {
                    CaptureOptions(0, 1, 0, 0);  // off and on again: a new captureStartTick
                    CaptureOptions(1, 1, 1, 1);
                }
                if (bits % 1024 == 0) ClearBuffer();
            }
            CaptureOptions(1, 1, 1, 1);
        });
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(badResults, 0u);
    EXPECT_EQ(torn, 0u);
    EXPECT_GT(taken, 0u);
    PrintFigures("concurrent calls", std::to_string(Producers + Consumers + Controllers) + " threads, " +
                                         std::to_string(taken.load()) + " records taken while they ran");
    ExpectAreaWorks();
}

}  // namespace
}  // namespace tamsel::test

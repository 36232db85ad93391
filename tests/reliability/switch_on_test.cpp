// Consumers that switch capture on at the same moment: exactly one of them is
// told that it started capture. Two monitors that were both told so would each
// take capture for their own, and the first to exit would switch it off under
// the other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storm_support.h"
#include "support/child_process.h"
#include "tamsel.h"
#include "tick_pause.h"

namespace tamsel::test {
namespace {

class SwitchOnTest : public AttachedAreaTest {};

// The worst interleaving, made certain: the first caller stops at its tick read
// (the moment between looking at capture and switching it on) while the second
// switches capture on.
TEST_F(SwitchOnTest, SecondCallerWhileTheFirstIsMidwaySeesCaptureOn) {
    ASSERT_EQ(CaptureOptions(0, 1, 0, 0), 0);
    ArmTickPause();
    std::uint8_t first = 9;
    std::thread caller([&] { first = CaptureOptions(1, 1, 1, 1); });
    const bool paused = WaitForTickPause(EventTimeout);
    const std::uint8_t second = CaptureOptions(1, 1, 1, 1);
    ReleaseTickPause();
    caller.join();
    EXPECT_TRUE(paused) << "the first caller read no tick";
    EXPECT_EQ(first + second, 1) << "first " << int{first} << ", second " << int{second};
}

// The same race left to chance, many times over.
TEST_F(SwitchOnTest, OfCallersSwitchingOnAtOnceExactlyOneStartedCapture) {
    constexpr int Rounds = 20000;
    std::atomic<int> round{0}, arrived{0};
    std::atomic<std::uint8_t> results[2] = {{0}, {0}};
    int wrong = 0;
    std::thread other([&] {
        for (int r = 1; r <= Rounds; ++r) {
            while (round.load() != r) {
            }
            arrived.fetch_add(1);
            while (arrived.load() < 2) {
            }
            results[1] = CaptureOptions(1, 1, 1, 1);
            arrived.fetch_add(1);
        }
    });
    for (int r = 1; r <= Rounds; ++r) {
        CaptureOptions(0, 1, 0, 0);
        arrived = 0;
        round = r;
        arrived.fetch_add(1);
        while (arrived.load() < 2) {
        }
        results[0] = CaptureOptions(1, 1, 1, 1);
        while (arrived.load() < 3) {  // the other caller is done too
            std::this_thread::yield();
        }
        if (results[0] + results[1] != 1) ++wrong;
    }
    other.join();
    PrintFigures("switch-on race", std::to_string(wrong) + " of " + std::to_string(Rounds) +
                                       " rounds told other than one caller that it started capture");
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tamsel::test

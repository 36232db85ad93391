// A process that holds the lock and is stopped (SIGSTOP), as a producer stuck in
// the debugger or swapped out would be: every other process's call must give up
// after about 500 ms with its "lock not acquired" outcome and change nothing; once
// the frozen holder is killed, the next call gets the lock at once and every
// record that was waiting is still there. And processes killed while they wait
// for a busy lock hold nothing: once the holder lets go, nobody waits for them.
#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sstream>
#include <vector>

#include "lock_outcomes.h"
#include "platform/platform.h"
#include "storm_support.h"
#include "store/capture_area.h"
#include "support/child_process.h"
#include "tamsel.h"

namespace tamsel::test {
namespace {

using namespace std::chrono;

// Attaches, takes the area lock and keeps it; says "locked".
TAMSEL_HELPER(LockHolder) {
    if (!store::AttachArea() || !store::LockArea()) {
        HelperSays("lock failed");
        return 1;
    }
    HelperSays("locked");
    HelperHears();  // never answered: the test freezes and kills this process
    store::UnlockArea();
    store::DetachArea();
    return 0;
}

microseconds Timed(const std::function<void()>& call) {
    const auto start = steady_clock::now();
    call();
    return duration_cast<microseconds>(steady_clock::now() - start);
}

// Attaches and says "ready"; on "go" says "waiting" and makes one call (append
// or take, the first argument) that finds the lock busy, then says
// "done <result> <milliseconds>".
TAMSEL_HELPER(Waiter) {
    if (!store::AttachArea()) return 1;
    HelperSays("ready");
    if (HelperHears() != "go") return 2;
    HelperSays("waiting");
    int result = 0;
    const auto took = Timed([&] {
        if (args.at(0) == "append") {
            const auto record = MakeStormRecord(3, 0, 64);
            result = AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), StormType);
        } else {
            std::uint8_t payload[MaxStormRecord + TAMSEL_RECORD_OVERHEAD];
            std::uint16_t length = 0;
            std::uint8_t type = 0;
            std::uint32_t timestamp = 0;
            result = GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp);
        }
    });
    HelperSays("done " + std::to_string(result) + " " + std::to_string(took.count() / 1000));
    HelperHears();
    store::DetachArea();
    return 0;
}

std::vector<std::uint8_t> AreaBytes() {
    const auto* view = static_cast<const std::uint8_t*>(store::gAttachment.view);
    return std::vector<std::uint8_t>(view, view + store::AreaSize);
}

class FrozenHolderTest : public AttachedAreaTest {};

TEST_F(FrozenHolderTest, OthersGiveUpAfterTheWaitAndResumeOnceTheHolderIsKilled) {
    ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
    std::vector<std::vector<std::uint8_t>> waiting;
    for (std::uint32_t i = 0; i < 3; ++i) {
        waiting.push_back(MakeStormRecord(1, i, 40 + 500 * i));
        ASSERT_EQ(AddXcpCommand(waiting.back().data(), static_cast<std::uint16_t>(waiting.back().size()), StormType), 1);
    }

    auto holder = ChildProcess::Spawn("LockHolder");
    ASSERT_TRUE(holder->WaitFor("locked"));
    holder->Freeze();
    const std::vector<std::uint8_t> frozenArea = AreaBytes();
    const LockOutcomes before = ProcessLockOutcomes();

    struct Outcome {
        const char* call;
        microseconds took;
        bool asLockNotAcquired;
    };
    std::vector<Outcome> outcomes;
    const auto record = MakeStormRecord(2, 0, 64);
    std::uint8_t logged = 0;
    outcomes.push_back({"AddXcpCommand", Timed([&] {
                            logged = AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), StormType);
                        }),
                        false});
    // Lost for want of the lock, and told so.
    outcomes.back().asLockNotAcquired = logged == 0;
    outcomes.push_back({"AddComment", Timed([&] { logged = AddComment("while frozen"); }), false});
    outcomes.back().asLockNotAcquired = logged == 0;

    std::uint8_t payload[64];
    std::memset(payload, 0xA5, sizeof payload);
    std::uint16_t length = 0xBEEF;
    std::uint8_t type = 0x5A;
    std::uint32_t timestamp = 0xDEADBEEF;
    std::int32_t result = -2;
    outcomes.push_back({"GetXcpCommand", Timed([&] {
                            result = GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp);
                        }),
                        false});
    bool placesUntouched = length == 0xBEEF && type == 0x5A && timestamp == 0xDEADBEEF;
    for (std::uint8_t b : payload) placesUntouched = placesUntouched && b == 0xA5;
    outcomes.back().asLockNotAcquired = result == 0 && placesUntouched;
    outcomes.push_back({"ClearBuffer", Timed([] { ClearBuffer(); }), true});

    // Takes no lock: answers at once, and with the same options changes nothing.
    std::uint8_t started = 1;
    const microseconds optionsTook = Timed([&] { started = CaptureOptions(1, 1, 1, 1); });
    const LockOutcomes frozen = ProcessLockOutcomes() - before;
    const bool unchanged = AreaBytes() == frozenArea;

    holder->Kill();
    CheckingConsumer consumer;
    const std::int32_t firstTake = consumer.TakeOne();
    consumer.DrainAll();
    const LockOutcomes afterKill = ProcessLockOutcomes() - before;

    std::ostringstream figures;
    for (const Outcome& o : outcomes) figures << o.call << ' ' << Milliseconds(o.took) << ", ";
    figures << "CaptureOptions " << Milliseconds(optionsTook) << ", first take after the kill "
            << Milliseconds(consumer.slowest);
    PrintFigures("frozen holder", figures.str());

    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.call);
        EXPECT_TRUE(o.asLockNotAcquired);
        EXPECT_GE(Us(o.took), Us(milliseconds(400)));
        EXPECT_LT(Us(o.took), Us(LockTimeoutAndMargin));
    }
    EXPECT_EQ(frozen.notAcquired, outcomes.size());
    EXPECT_EQ(started, 0);
    EXPECT_LT(Us(optionsTook), Us(milliseconds(100)));
    EXPECT_TRUE(unchanged) << "a call changed the area while another process held the lock";

    EXPECT_EQ(firstTake, 3) << "the records that waited are gone";
    EXPECT_LT(Us(consumer.slowest), Us(NearLockTimeout));
    EXPECT_EQ(afterKill.fromDeadOwner, 1u);
    EXPECT_EQ(consumer.records, waiting.size());
    EXPECT_EQ(consumer.torn, 0u);
    EXPECT_EQ(consumer.disorder, 0u);
    EXPECT_EQ(consumer.perProducer[1], waiting.size());
}

// A record that cannot fit while a run of refusals is in progress (its marker is
// written) is refused without the lock, even while another process holds it; a
// record that might fit waits for the lock as ever.
TEST_F(FrozenHolderTest, CertainRefusalNeedsNoLock) {
    ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
    std::uint32_t logged = 0;
    for (;; ++logged) {
        const auto record = MakeStormRecord(1, logged, 1400);
        if (AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), StormType) == 0) break;
    }
    const std::int32_t freeBytes = store::gAttachment.header->freeBytes;
    ASSERT_GE(freeBytes, 14) << "room left for a small record";
    auto holder = ChildProcess::Spawn("LockHolder");
    ASSERT_TRUE(holder->WaitFor("locked"));
    const std::vector<std::uint8_t> heldArea = AreaBytes();

    const auto tooBig = MakeStormRecord(2, 0, 1400);
    std::uint8_t refused = 1;
    const microseconds refusalTook = Timed([&] {
        refused = AddXcpCommand(tooBig.data(), static_cast<std::uint16_t>(tooBig.size()), StormType);
    });
    const bool unchanged = AreaBytes() == heldArea;
    const auto fits = MakeStormRecord(2, 1, static_cast<std::size_t>(freeBytes - 13));
    std::uint8_t waited = 0;
    const microseconds fittingTook = Timed([&] {
        waited = AddXcpCommand(fits.data(), static_cast<std::uint16_t>(fits.size()), StormType);
    });
    holder->WriteLine("release");
    EXPECT_EQ(holder->Wait(), 0);

    PrintFigures("certain refusal", "refused without the lock in " + Milliseconds(refusalTook) +
                                        ", a record that fits waited " + Milliseconds(fittingTook));
    EXPECT_EQ(refused, 0);
    EXPECT_LT(Us(refusalTook), Us(NearLockTimeout)) << "the refusal waited for the lock";
    EXPECT_TRUE(unchanged) << "a refusal in a run changes nothing";
    EXPECT_EQ(waited, 0) << "lock not acquired: lost, and told so";
    EXPECT_GE(Us(fittingTook), Us(milliseconds(400)));
}

// Appends into a nearly full ring and takes wait in loops of their own while the
// lock is busy (naps, and a note that a take waits): processes killed in the
// middle of them must leave nothing behind that holds anybody up.
TEST_F(FrozenHolderTest, WaitersKilledWhileTheLockIsBusyHoldNothing) {
    ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
    // Nearly full: about 2 KB free, so a waiting append keeps watching the ring.
    std::uint32_t logged = 0;
    while (store::gAttachment.header->freeBytes > 3500) {
        const auto record = MakeStormRecord(1, logged, 1400);
        ASSERT_EQ(AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), StormType), 1);
        ++logged;
    }
    auto holder = ChildProcess::Spawn("LockHolder");
    ASSERT_TRUE(holder->WaitFor("locked"));

    std::vector<std::unique_ptr<ChildProcess>> waiters;
    for (const char* call : {"append", "append", "append", "take", "take", "append"}) {
        waiters.push_back(ChildProcess::Spawn("Waiter", {call}));
        ASSERT_TRUE(waiters.back()->WaitFor("ready"));
    }
    for (auto& w : waiters) ASSERT_TRUE(w->WriteLine("go"));
    for (auto& w : waiters) ASSERT_TRUE(w->WaitFor("waiting"));
    // All but the last die in their wait; the last waits it out, as any call does.
    for (std::size_t i = 0; i + 1 < waiters.size(); ++i) waiters[i]->Kill();
    std::string outcome;
    ASSERT_TRUE(waiters.back()->ReadLine(&outcome));
    holder->WriteLine("release");
    EXPECT_EQ(holder->Wait(), 0);
    std::istringstream said(outcome);
    std::string word;
    int result = -1, waitedMs = 0;
    said >> word >> result >> waitedMs;
    EXPECT_EQ(word, "done");
    EXPECT_EQ(result, 0) << "lock not acquired: lost, and told so";
    EXPECT_GE(waitedMs, 400) << outcome;
    EXPECT_LT(waitedMs, LockTimeoutAndMargin.count()) << outcome;

    const LockOutcomes before = ProcessLockOutcomes();
    const auto record = MakeStormRecord(2, 0, 64);
    std::uint8_t appended = 0;
    const microseconds appendTook = Timed([&] {
        appended = AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), StormType);
    });
    CheckingConsumer consumer;
    const microseconds takeTook = Timed([&] { consumer.TakeOne(); });
    consumer.DrainAll();
    const LockOutcomes after = ProcessLockOutcomes() - before;

    PrintFigures("waiters killed", "an append into the nearly full ring gave up after " +
                                       std::to_string(waitedMs) + " ms; after the kills an append took " +
                                       Milliseconds(appendTook) + ", a take " + Milliseconds(takeTook));
    EXPECT_EQ(appended, 1);
    EXPECT_LT(Us(appendTook), Us(NearLockTimeout)) << "the append waited for a dead waiter";
    EXPECT_LT(Us(takeTook), Us(NearLockTimeout)) << "the take waited for a dead waiter";
    EXPECT_EQ(after.fromDeadOwner, 0u) << "a killed waiter held the lock";
    EXPECT_EQ(after.notAcquired, 0u);
    EXPECT_EQ(consumer.records, logged + 1);
    EXPECT_EQ(consumer.markers, 0u);
    EXPECT_EQ(consumer.torn, 0u);
}

// Some services and desktops give their processes a timer slack of 10 ms or
// more, and every nap lasts at least that long: a wait that counted its naps
// took seconds. Each kind of call against a held lock keeps its bound.
class TimerSlack {
public:
    explicit TimerSlack(unsigned long ns) : before_(static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0))) {
        EXPECT_EQ(prctl(PR_SET_TIMERSLACK, ns, 0, 0, 0), 0);
    }
    ~TimerSlack() { prctl(PR_SET_TIMERSLACK, before_, 0, 0, 0); }

private:
    unsigned long before_;
};

TEST_F(FrozenHolderTest, ALargeTimerSlackKeepsTheWaitWithinItsBound) {
    constexpr milliseconds Slack{50};
    struct Case {
        const char* call;
        bool nearlyFull;  // about 2 KB free: an append watches the ring while it waits
    };
    const Case cases[] = {{"append", false}, {"append", true}, {"comment", false}, {"take", false}, {"take", true}};
    std::string figures;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.nearlyFull ? " into a nearly full ring" : " into a ring with room"));
        ClearBuffer();
        ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
        std::uint32_t logged = 0;
        do {
            const auto record = MakeStormRecord(1, logged++, 1400);
            ASSERT_EQ(AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), StormType), 1);
        } while (c.nearlyFull && store::gAttachment.header->freeBytes > 3500);
        auto holder = ChildProcess::Spawn("LockHolder");
        ASSERT_TRUE(holder->WaitFor("locked"));

        int result = -2;
        microseconds took{0};
        {
            const TimerSlack slack(static_cast<unsigned long>(duration_cast<nanoseconds>(Slack).count()));
            took = Timed([&] {
                if (std::string(c.call) == "append") {
                    const auto record = MakeStormRecord(2, 0, 64);
                    result = AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), StormType);
                } else if (std::string(c.call) == "comment") {
                    result = AddComment("while the lock is held");
                } else {
                    std::uint8_t payload[MaxStormRecord + TAMSEL_RECORD_OVERHEAD];
                    std::uint16_t length = 0;
                    std::uint8_t type = 0;
                    std::uint32_t timestamp = 0;
                    result = GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp);
                }
            });
        }
        holder->Kill();
        figures += (figures.empty() ? "" : ", ") + std::string(c.call) + (c.nearlyFull ? " (nearly full) " : " ") +
                   Milliseconds(took);
        EXPECT_EQ(result, 0) << "the lock was not had: lost, or nothing taken";
        EXPECT_GE(Us(took), Us(NearLockTimeout));
        EXPECT_LT(Us(took), Us(LockTimeoutAndMargin + Slack));
        CheckingConsumer consumer;
        consumer.DrainAll();
    }
    PrintFigures("timer slack " + std::to_string(Slack.count()) + " ms", figures);
}

}  // namespace
}  // namespace tamsel::test

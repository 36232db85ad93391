// The DLL as a Windows monitor uses it without an import library (its test copy,
// TAMSEL_TEST_DLL, the same DLL under object names of its own):
// LoadLibrary, GetProcAddress by plain name, and records that producers in other
// processes logged. Every process here loads the DLL itself, so these tests also
// run its load and unload hooks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/capture_area.h"
#include "store/record_stream.h"
#include "support/child_process.h"
#include "support/loaded_dll.h"
#include "support/records.h"
#include "support/torn_ring.h"
#include "tamsel.h"

namespace {

using tamsel::test::ChildProcess;
using tamsel::test::CommentBytes;
using tamsel::test::HelperHears;
using tamsel::test::HelperSays;
using tamsel::test::Taken;

std::string DllPath() { return tamsel::test::BesideThisProgram(TAMSEL_TEST_DLL); }

// The test copy, from beside this test.
class LoadedDll : public tamsel::test::LoadedDll {
public:
    LoadedDll() : tamsel::test::LoadedDll(DllPath()) {}
};

// Loads the DLL, logs `count` checked records as producer `id` on "go", and stays
// loaded until the parent's next word.
TAMSEL_HELPER(Producer) {
    const auto id = static_cast<std::uint16_t>(std::stoi(args.at(0)));
    const int count = std::stoi(args.at(1));
    LoadedDll dll;
    if (!dll.Load()) {
        HelperSays("load failed");
        return 1;
    }
    HelperSays("loaded");
    if (HelperHears() != "go") return 2;
    for (int sequence = 0; sequence < count; ++sequence) {
        const auto record = tamsel::test::MakeCheckedRecord(
            id, static_cast<std::uint32_t>(sequence), 8 + static_cast<std::size_t>(sequence % 53));
        if (dll.addXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), CcpFromMaster) != 1) {
            HelperSays("refused");
            return 3;
        }
    }
    HelperSays("logged");
    HelperHears();
    return 0;
}

// Loads the DLL, switches capture on, leaves one comment, and holds the area
// until the parent's next word.
TAMSEL_HELPER(Keeper) {
    LoadedDll dll;
    if (!dll.Load()) {
        HelperSays("load failed");
        return 1;
    }
    dll.captureOptions(1, 1, 1, 1);
    dll.addComment("kept");
    HelperSays("loaded");
    HelperHears();
    return 0;
}

// Through the internals: takes the area lock, leaves a whole record and a torn
// one, and waits to be killed with the lock held.
TAMSEL_HELPER(DiesHoldingTheLock) {
    if (!tamsel::test::HoldTheLockOverATornRecord()) {
        HelperSays("no area");
        return 1;
    }
    HelperSays("holding");
    HelperHears();
    return 0;
}

// Through the internals: holds the area lock until the parent's first word,
// then lets it go and stays attached until the second.
TAMSEL_HELPER(HoldsTheLock) {
    using namespace tamsel::store;
    if (!AttachArea() || !LockArea()) {
        HelperSays("no area");
        return 1;
    }
    HelperSays("holding");
    HelperHears();
    UnlockArea();
    HelperSays("released");
    HelperHears();
    DetachArea();
    return 0;
}

class DllConsumerTest : public ::testing::Test {};

TEST_F(DllConsumerTest, FindsTheFiveCallsByTheirPlainNames) {
    LoadedDll dll;
    ASSERT_TRUE(dll.Load()) << DllPath() << " error " << dll.LoadError();
    // Capture starts off in a new area, and this call switches it on.
    EXPECT_EQ(dll.captureOptions(1, 1, 1, 1), 1);
    EXPECT_EQ(dll.addComment("hello"), 1);
    const Taken t = Take(dll);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.type, Comment);
    EXPECT_EQ(t.payload, CommentBytes("hello"));
    dll.clearBuffer();
    EXPECT_EQ(Take(dll).result, 0);
}

TEST_F(DllConsumerTest, DrainsWhatProducersInOtherProcessesLogged) {
    constexpr int Producers = 3;
    constexpr int PerProducer = 300;
    LoadedDll dll;
    ASSERT_TRUE(dll.Load()) << DllPath() << " error " << dll.LoadError();
    dll.clearBuffer();
    ASSERT_EQ(dll.captureOptions(1, 1, 1, 1), 1);

    std::vector<std::unique_ptr<ChildProcess>> producers;
    for (int id = 1; id <= Producers; ++id) {
        producers.push_back(ChildProcess::Spawn("Producer", {std::to_string(id), std::to_string(PerProducer)}));
    }
    for (auto& producer : producers) ASSERT_TRUE(producer->WaitFor("loaded"));
    // All at once, so that they contend for the lock.
    for (auto& producer : producers) ASSERT_TRUE(producer->WriteLine("go"));
    for (auto& producer : producers) ASSERT_TRUE(producer->WaitFor("logged"));

    std::map<std::uint16_t, std::uint32_t> nextSequence;
    std::int32_t waiting = Producers * PerProducer;
    std::uint32_t lastTimestamp = 0;
    for (;;) {
        const Taken t = Take(dll);
        if (t.result == 0) break;
        ASSERT_EQ(t.result, waiting) << "a record or an overflow marker out of place";
        --waiting;
        ASSERT_EQ(t.type, CcpFromMaster);
        const auto checked = tamsel::test::ReadCheckedRecord(t.payload.data(), t.payload.size());
        ASSERT_TRUE(checked.whole);
        ASSERT_EQ(checked.sequence, nextSequence[checked.producer]++) << "producer " << checked.producer;
        ASSERT_GE(t.timestamp, lastTimestamp);
        lastTimestamp = t.timestamp;
    }
    EXPECT_EQ(waiting, 0);
    ASSERT_EQ(nextSequence.size(), static_cast<std::size_t>(Producers));
    for (const auto& [producer, count] : nextSequence) {
        EXPECT_EQ(count, static_cast<std::uint32_t>(PerProducer)) << "producer " << producer;
    }
    for (auto& producer : producers) {
        producer->WriteLine("bye");
        EXPECT_EQ(producer->Wait(), 0);
    }
}

TEST_F(DllConsumerTest, TheAreaLastsWhileAnyProcessHoldsItAndNoLonger) {
    auto keeper = ChildProcess::Spawn("Keeper");
    ASSERT_TRUE(keeper->WaitFor("loaded"));
    {
        LoadedDll dll;
        ASSERT_TRUE(dll.Load());
        // The keeper's options and record, untouched by this second attach.
        EXPECT_EQ(dll.captureOptions(1, 1, 1, 1), 0) << "capture should already be on";
        const Taken t = Take(dll);
        EXPECT_EQ(t.result, 1);
        EXPECT_EQ(t.payload, CommentBytes("kept"));
    }
    keeper->WriteLine("bye");
    ASSERT_EQ(keeper->Wait(), 0);

    LoadedDll dll;
    ASSERT_TRUE(dll.Load());
    EXPECT_EQ(Take(dll).result, 0);
    EXPECT_EQ(dll.captureOptions(1, 1, 1, 1), 1) << "a new area starts with capture off";
}

// A mapping the library cannot use does not fail the load, which for a program
// linked with the DLL would be a crash at start: the DLL stays loaded but
// detached, and every call answers as if the lock were not had.
TEST_F(DllConsumerTest, LoadsDetachedOnAMappingOfAnotherSizeAndLeavesNothingBehind) {
    HANDLE squatter = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                         AREA_MEMORY_NAME);
    ASSERT_NE(squatter, nullptr);
    {
        LoadedDll dll;
        ASSERT_TRUE(dll.Load()) << "error " << dll.LoadError();
        EXPECT_EQ(dll.captureOptions(1, 1, 1, 1), 0);
        EXPECT_EQ(dll.addComment("lost"), 1);
        std::uint8_t payload[16];
        std::uint16_t length = 0xBEEF;
        std::uint8_t type = 0xEE;
        std::uint32_t timestamp = 0xDEADBEEF;
        EXPECT_EQ(dll.getXcpCommand(sizeof payload, payload, &length, &type, &timestamp), 0);
        EXPECT_EQ(length, 0xBEEF) << "a take that did not run writes nothing";
        EXPECT_EQ(type, 0xEE);
        EXPECT_EQ(timestamp, 0xDEADBEEFu);
        dll.clearBuffer();
    }
    CloseHandle(squatter);

    // Had the detached DLL kept a handle of the mapping, the keeper would meet
    // the small mapping again; had it kept the lock, the keeper's comment would
    // wait in vain for it.
    auto keeper = ChildProcess::Spawn("Keeper");
    ASSERT_TRUE(keeper->WaitFor("loaded"));
    LoadedDll dll;
    ASSERT_TRUE(dll.Load()) << "error " << dll.LoadError();
    const Taken t = Take(dll);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.payload, CommentBytes("kept"));
    keeper->WriteLine("bye");
    EXPECT_EQ(keeper->Wait(), 0);
}

TEST_F(DllConsumerTest, LoadingAfterALockHolderDiedStillRecoversTheRing) {
    auto holder = ChildProcess::Spawn("DiesHoldingTheLock");
    ASSERT_TRUE(holder->WaitFor("holding"));
    // Held open here without attaching, so that the area and the abandoned lock
    // outlive the holder and the first to wait for the lock is the DLL's attach.
    HANDLE lock = OpenMutexA(SYNCHRONIZE, FALSE, AREA_LOCK_NAME);
    HANDLE memory = OpenFileMappingA(FILE_MAP_READ, FALSE, AREA_MEMORY_NAME);
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(memory, nullptr);
    holder->Kill();

    LoadedDll dll;
    ASSERT_TRUE(dll.Load());
    EXPECT_EQ(dll.captureOptions(1, 1, 1, 1), 1);
    // The first record is whole and is served; the torn one behind it is
    // dropped, and a marker says so.
    const Taken whole = Take(dll);
    EXPECT_EQ(whole.result, 2);
    EXPECT_EQ(whole.type, CcpFromMaster);
    EXPECT_EQ(whole.payload, std::vector<std::uint8_t>(std::begin(tamsel::test::TornRingWholePayload),
                                                       std::end(tamsel::test::TornRingWholePayload)));
    EXPECT_EQ(Take(dll).result, TAMSEL_OVERFLOW_MARKER);
    EXPECT_EQ(Take(dll).result, 0);
    EXPECT_EQ(dll.addComment("after"), 1);
    const Taken t = Take(dll);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.payload, CommentBytes("after"));
    CloseHandle(lock);
    CloseHandle(memory);
}

TEST_F(DllConsumerTest, LoadsWhileAnotherProcessHoldsTheLock) {
    auto holder = ChildProcess::Spawn("HoldsTheLock");
    ASSERT_TRUE(holder->WaitFor("holding"));
    LoadedDll dll;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(dll.Load()) << "error " << dll.LoadError();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(dll.captureOptions(1, 1, 1, 1), 1);
    EXPECT_EQ(dll.addComment("while held"), 0) << "lost for want of the lock";
    EXPECT_EQ(Take(dll).result, 0);

    ASSERT_TRUE(holder->WriteLine("release"));
    ASSERT_TRUE(holder->WaitFor("released"));
    EXPECT_EQ(dll.addComment("after"), 1);
    EXPECT_EQ(Take(dll).result, TAMSEL_OVERFLOW_MARKER) << "the loss, shown by this process's next append";
    const Taken t = Take(dll);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.payload, CommentBytes("after"));
    holder->WriteLine("bye");
    EXPECT_EQ(holder->Wait(), 0);
}

}  // namespace

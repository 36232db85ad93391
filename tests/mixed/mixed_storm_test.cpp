// A storm of kills among producers of both kinds: 32- and 64-bit producers,
// started one after another in a few slots, each killed at a random moment,
// most of them in the middle of logging and many while they hold the lock. A
// thread of this test drains meanwhile through its own (64-bit) test copy.
// Nothing that a producer saw appended may be lost, nothing taken may be torn
// or out of its producer's order, and the area must work afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers.h"
#include "storm_tally.h"
#include "support/records.h"

namespace tamsel::test {
namespace {

using namespace std::chrono;
using A = Architecture;

// TAMSEL_STORM_SECONDS sets how long; a machine so slow that it has not killed
// enough by then gets up to three times as long.
constexpr int Slots = 4;
constexpr double DefaultStormSeconds = 15;
constexpr std::uint64_t EnoughKills = 60;
constexpr std::uint64_t EnoughHolderKillsOfEachKind = 3;
// ReadLine rounds its time-out down to whole milliseconds: the shortest wait that
// still looks at the pipe.
constexpr milliseconds Glance{2};

milliseconds StormDuration() {
    const char* given = std::getenv("TAMSEL_STORM_SECONDS");
    const double seconds = given ? std::atof(given) : DefaultStormSeconds;
    return milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

std::uint32_t Seed() {
    if (const char* given = std::getenv("TAMSEL_STORM_SEED")) return static_cast<std::uint32_t>(std::stoul(given));
    std::random_device device;
    return device();
}

// The named mapping that the storm's producers count in.
class StormTally {
public:
    StormTally() {
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, StormTallySize,
                                      StormTallyName(GetCurrentProcessId()).c_str());
        if (mapping_ != nullptr) slots_ = static_cast<StormSlot*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
    }
    StormTally(const StormTally&) = delete;
    StormTally& operator=(const StormTally&) = delete;
    ~StormTally() {
        if (slots_ != nullptr) UnmapViewOfFile(slots_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
    }
    bool Ready() const { return slots_ != nullptr; }
    std::uint32_t Appended(std::uint16_t producer) const {
        return __atomic_load_n(&slots_[producer].appended, __ATOMIC_SEQ_CST);
    }
    bool Holding(std::uint16_t producer) const {
        return __atomic_load_n(&slots_[producer].holding, __ATOMIC_SEQ_CST) != 0;
    }

private:
    HANDLE mapping_ = nullptr;
    StormSlot* slots_ = nullptr;
};

// Takes and checks records: whole, and in each producer's order.
struct CheckingConsumer {
    explicit CheckingConsumer(const LoadedDll& dll) : dll(dll) {}
    const LoadedDll& dll;
    std::map<std::uint16_t, std::uint64_t> taken;
    std::map<std::uint16_t, std::int64_t> lastSequence;
    std::uint64_t records = 0, markers = 0, torn = 0, disorder = 0;

    std::int32_t TakeOne() {
        const Taken t = Take(dll);
        if (t.result == TAMSEL_OVERFLOW_MARKER) ++markers;
        if (t.result < 1) return t.result;
        ++records;
        const CheckedRecord checked = ReadCheckedRecord(t.payload.data(), t.payload.size());
        if (!checked.whole || t.type != CcpFromMaster) {
            ++torn;
            return t.result;
        }
        auto last = lastSequence.find(checked.producer);
        if (last != lastSequence.end() && static_cast<std::int64_t>(checked.sequence) <= last->second) ++disorder;
        lastSequence[checked.producer] = checked.sequence;
        ++taken[checked.producer];
        return t.result;
    }
    void DrainAll() {
        while (TakeOne() != 0) {
        }
    }
};

struct KindFigures {
    std::uint64_t started = 0, kills = 0, killsInStartUp = 0, killsHolding = 0;
};

TEST(MixedKillStormTest, ProducersOfBothKindsKilledAtRandomLoseNothingLoggedAndTearNothing) {
    LoadedDll dll(BesideThisProgram(TAMSEL_TEST_DLL));
    ASSERT_TRUE(dll.Load()) << dll.Path() << " error " << dll.LoadError();
    dll.clearBuffer();
    StormTally tally;
    ASSERT_TRUE(tally.Ready());
    const std::uint32_t seed = Seed();
    std::mt19937 random(seed);
    const milliseconds duration = StormDuration();

    struct Slot {
        std::unique_ptr<ChildProcess> child;
        std::uint16_t producer = 0;
        A kind = A::X86;
        bool ready = false;
        steady_clock::time_point killAt;
    };
    std::vector<Slot> slots(Slots);
    std::map<A, KindFigures> figures;
    std::uint16_t nextProducer = 1;
    std::uint64_t failedStarts = 0;
    CheckingConsumer consumer(dll);
    std::atomic<bool> stormOver{false};
    std::thread drainer([&] {
        while (!stormOver.load()) {
            if (consumer.TakeOne() == 0) std::this_thread::yield();
        }
    });

    auto kill = [&](Slot& s) {
        s.child->Kill();
        KindFigures& f = figures[s.kind];
        ++f.kills;
        if (!s.ready) ++f.killsInStartUp;
        // Its last word on the lock: it was killed between taking and releasing it.
        if (tally.Holding(s.producer)) ++f.killsHolding;
        s.child.reset();
    };
    auto enough = [&] {
        return figures[A::X86].kills + figures[A::X64].kills >= EnoughKills &&
               figures[A::X86].killsHolding >= EnoughHolderKillsOfEachKind &&
               figures[A::X64].killsHolding >= EnoughHolderKillsOfEachKind;
    };

    const auto start = steady_clock::now();
    while (nextProducer < StormSlots &&
           (steady_clock::now() - start < duration || (!enough() && steady_clock::now() - start < 3 * duration))) {
        for (Slot& s : slots) {
            const auto now = steady_clock::now();
            if (!s.child) {
                if (nextProducer >= StormSlots) continue;
                s.producer = nextProducer++;
                s.kind = s.producer % 2 ? A::X86 : A::X64;
                s.child = SpawnPeer(s.kind, {"storm-producer", std::to_string(s.producer), std::to_string(random()),
                                             std::to_string(GetCurrentProcessId())});
                ++figures[s.kind].started;
                s.ready = false;
                // One in ten dies before it is ready: while attaching, or earlier.
                s.killAt = random() % 10 == 0 ? now + microseconds(random() % 20000) : steady_clock::time_point::max();
                continue;
            }
            if (!s.ready && now < s.killAt) {
                std::string line;
                if (s.child->ReadLine(&line, Glance)) {
                    if (line == "ready") {
                        s.ready = true;
                        s.killAt = std::min(s.killAt, now + microseconds(1000 + random() % 40000));
                    } else {
                        ++failedStarts;
                        ADD_FAILURE() << NameOf(s.kind) << " producer " << s.producer << ": " << line;
                        s.killAt = now;
                    }
                }
            }
            if (now >= s.killAt) kill(s);
        }
    }
    for (Slot& s : slots) {
        if (s.child) kill(s);
    }
    stormOver.store(true);
    drainer.join();
    consumer.DrainAll();

    // Every record that a producer saw appended was taken; the records appended
    // in the hold that a kill ended, before its producer could count them, may be
    // taken on top.
    std::uint64_t appended = 0, lost = 0;
    for (std::uint16_t p = 1; p < nextProducer; ++p) {
        const std::uint64_t told = tally.Appended(p), got = consumer.taken[p];
        appended += told;
        if (got < told) lost += told - got;
        EXPECT_LE(got, told + StormBatch) << "producer " << p << ": more taken than it appended";
    }
    const double seconds = static_cast<double>(duration_cast<milliseconds>(steady_clock::now() - start).count()) / 1000;
    std::ostringstream said;
    said << "seed " << seed << ", " << seconds << " s; ";
    for (A kind : {A::X86, A::X64}) {
        const KindFigures& f = figures[kind];
        said << NameOf(kind) << ": " << f.started << " started, " << f.kills << " killed (" << f.killsInStartUp
             << " during start-up, " << f.killsHolding << " holding the lock); ";
    }
    said << appended << " records appended, " << consumer.records << " taken, " << consumer.markers
         << " markers, " << lost << " lost, " << consumer.torn << " torn, " << consumer.disorder << " out of order";
    std::printf("mixed-architecture kill storm: %s\n", said.str().c_str());
    if (FILE* file = std::fopen(BesideThisProgram("..\\reliability-figures.txt").c_str(), "a")) {
        std::fprintf(file, "mixed-architecture kill storm: %s\n", said.str().c_str());
        std::fclose(file);
    }

    EXPECT_TRUE(enough()) << "the storm did not kill enough producers of each kind while they held the lock";
    EXPECT_EQ(failedStarts, 0u);
    EXPECT_GT(consumer.records, 0u);
    EXPECT_EQ(lost, 0u) << "recovery dropped records that had been appended whole";
    EXPECT_EQ(consumer.torn, 0u);
    EXPECT_EQ(consumer.disorder, 0u);

    // And the area works afterwards.
    ASSERT_EQ(dll.captureOptions(1, 1, 1, 1), 1);
    ASSERT_EQ(dll.addComment("after the storm"), 1);
    const Taken t = Take(dll);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.payload, CommentBytes("after the storm"));
    dll.clearBuffer();
}

}  // namespace
}  // namespace tamsel::test

// 32- and 64-bit processes on one machine share one capture area and one lock:
// records logged by one architecture are taken whole and in order by the other,
// the area lasts while a process of either kind holds it, a ring left torn by a
// holder of one kind is recovered by the other, and a storm of kills among
// producers of both kinds loses nothing that was logged and tears nothing.
// Every role but the storm's consumer is a peer program (peers.h); this test
// only starts them, tells them what to do and checks what they report.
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
#include "support/torn_ring.h"

namespace tamsel::test {
namespace {

using namespace std::chrono;
using A = Architecture;

// One "took RESULT TYPE HEX" line of a consumer peer.
struct TookLine {
    std::int32_t result = 0;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
};

bool ParseTook(const std::string& line, TookLine* took) {
    std::istringstream in(line);
    std::string word, hex;
    int result = 0, type = 0;
    if (!(in >> word >> result >> type >> hex) || word != "took") return false;
    took->result = result;
    took->type = static_cast<std::uint8_t>(type);
    took->payload.clear();
    if (hex == "-") return true;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        took->payload.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Tells a consumer peer to drain, and collects what it took.
std::vector<TookLine> Drain(ChildProcess& consumer) {
    std::vector<TookLine> taken;
    EXPECT_TRUE(consumer.WriteLine("drain"));
    std::string line;
    while (consumer.ReadLine(&line)) {
        if (line == "drained") return taken;
        TookLine took;
        EXPECT_TRUE(ParseTook(line, &took)) << line;
        taken.push_back(took);
    }
    ADD_FAILURE() << "the consumer ended or fell silent before it had drained";
    return taken;
}

std::string Capturing(ChildProcess& consumer) {
    std::string line;
    return consumer.ReadLine(&line) ? line : "(nothing)";
}

void SayByeAndExpectExit(ChildProcess& peer) {
    peer.WriteLine("bye");
    EXPECT_EQ(peer.Wait(), 0);
}

// The producer peer's records: the type follows from the sequence number, and a
// comment follows every 50th record.
std::uint8_t TypeOf(std::uint32_t sequence) {
    static const std::uint8_t types[] = {CcpFromMaster, CcpFromSlave, XcpFromMaster, XcpFromSlave};
    return types[sequence % 4];
}
std::vector<std::uint8_t> CommentOf(std::uint16_t producer, std::uint32_t sequence) {
    return CommentBytes(("producer " + std::to_string(producer) + " at " + std::to_string(sequence)).c_str());
}

struct Mix {
    const char* name;
    A consumer;
    std::vector<A> producers;
};

class SharedAreaTest : public ::testing::TestWithParam<Mix> {};

TEST_P(SharedAreaTest, ProducersOfOneKindAndAConsumerOfAnotherShareTheAreaAndTheLock) {
    constexpr std::uint32_t PerProducer = 400;
    const Mix& mix = GetParam();
    auto consumer = SpawnPeer(mix.consumer, {"consumer"});
    ASSERT_EQ(Capturing(*consumer), "capturing 1") << "a fresh area starts with capture off";

    std::vector<std::unique_ptr<ChildProcess>> producers;
    for (std::size_t i = 0; i < mix.producers.size(); ++i) {
        producers.push_back(
            SpawnPeer(mix.producers[i], {"producer", std::to_string(i + 1), std::to_string(PerProducer)}));
    }
    for (auto& producer : producers) ASSERT_TRUE(producer->WaitFor("loaded"));
    // All at once, so that they contend for the one lock.
    for (auto& producer : producers) ASSERT_TRUE(producer->WriteLine("go"));
    for (auto& producer : producers) ASSERT_TRUE(producer->WaitFor("logged"));

    const std::vector<TookLine> taken = Drain(*consumer);
    const auto comments = PerProducer / 50;
    auto waiting = static_cast<std::int32_t>(producers.size() * (PerProducer + comments));
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(waiting)) << "records were lost or taken twice";
    std::map<std::uint16_t, std::uint32_t> next;
    for (const TookLine& t : taken) {
        ASSERT_EQ(t.result, waiting--) << "a record or an overflow marker out of place";
        if (t.type == Comment) {
            // Right behind its producer's 50th, 100th, ... record.
            bool matched = false;
            for (const auto& [producer, sequence] : next) {
                matched = matched || (sequence % 50 == 0 && sequence > 0 && t.payload == CommentOf(producer, sequence - 1));
            }
            ASSERT_TRUE(matched) << "a comment out of place or changed";
            continue;
        }
        const CheckedRecord checked = ReadCheckedRecord(t.payload.data(), t.payload.size());
        ASSERT_TRUE(checked.whole) << "a torn record";
        ASSERT_EQ(checked.sequence, next[checked.producer]) << "producer " << checked.producer << " out of order";
        ASSERT_EQ(t.payload.size(), 8 + checked.sequence % 53);
        ASSERT_EQ(t.type, TypeOf(checked.sequence));
        ++next[checked.producer];
    }
    ASSERT_EQ(next.size(), producers.size());
    for (const auto& [producer, count] : next) EXPECT_EQ(count, PerProducer) << "producer " << producer;

    for (auto& producer : producers) SayByeAndExpectExit(*producer);
    SayByeAndExpectExit(*consumer);
}

INSTANTIATE_TEST_SUITE_P(Mixes, SharedAreaTest,
                         ::testing::Values(Mix{"X86ToX64", A::X64, {A::X86}}, Mix{"X64ToX86", A::X86, {A::X64}},
                                           Mix{"BothToX64", A::X64, {A::X86, A::X64}},
                                           Mix{"BothToX86", A::X86, {A::X64, A::X86}}),
                         [](const ::testing::TestParamInfo<Mix>& info) { return info.param.name; });

// A first process of one kind and a second of the other.
struct Pair {
    const char* name;
    A first;
    A second;
};
const auto Pairs = ::testing::Values(Pair{"X86ThenX64", A::X86, A::X64}, Pair{"X64ThenX86", A::X64, A::X86});
std::string PairName(const ::testing::TestParamInfo<Pair>& info) { return info.param.name; }

class AreaLifetimeTest : public ::testing::TestWithParam<Pair> {};

TEST_P(AreaLifetimeTest, TheAreaLastsUntilTheLastProcessOfEitherKindEnds) {
    const Pair& pair = GetParam();
    const std::string kept = std::string("kept by ") + NameOf(pair.first);
    auto keeper = SpawnPeer(pair.first, {"keeper", kept});
    ASSERT_TRUE(keeper->WaitFor("loaded"));

    auto visitor = SpawnPeer(pair.second, {"consumer"});
    ASSERT_EQ(Capturing(*visitor), "capturing 0") << "capture should be on already";
    std::vector<TookLine> taken = Drain(*visitor);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].payload, CommentBytes(kept.c_str()));

    // The first holder goes; the other kind alone keeps the area.
    SayByeAndExpectExit(*keeper);
    const std::string left = std::string("left by ") + NameOf(pair.second);
    ASSERT_TRUE(visitor->WriteLine("comment " + left));
    ASSERT_TRUE(visitor->WaitFor("commented"));
    auto later = SpawnPeer(pair.first, {"consumer"});
    ASSERT_EQ(Capturing(*later), "capturing 0") << "the area was gone while a process still held it";
    taken = Drain(*later);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].payload, CommentBytes(left.c_str()));

    // Once all have gone, the next process starts a new area.
    SayByeAndExpectExit(*visitor);
    SayByeAndExpectExit(*later);
    auto fresh = SpawnPeer(pair.second, {"consumer"});
    EXPECT_EQ(Capturing(*fresh), "capturing 1") << "the old area outlived every process that held it";
    EXPECT_TRUE(Drain(*fresh).empty());
    SayByeAndExpectExit(*fresh);
}

INSTANTIATE_TEST_SUITE_P(Pairs, AreaLifetimeTest, Pairs, PairName);

class DeadHolderTest : public ::testing::TestWithParam<Pair> {};

TEST_P(DeadHolderTest, AProcessOfTheOtherKindRecoversTheRingThatADeadHolderLeftTorn) {
    const Pair& pair = GetParam();
    auto holder = SpawnPeer(pair.first, {"dies-holding-the-lock"});
    ASSERT_TRUE(holder->WaitFor("holding"));
    // Held open here without attaching, so that the area and the abandoned lock
    // outlive the holder.
    HANDLE lock = OpenMutexA(SYNCHRONIZE, FALSE, AREA_LOCK_NAME);
    HANDLE memory = OpenFileMappingA(FILE_MAP_READ, FALSE, AREA_MEMORY_NAME);
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(memory, nullptr);
    holder->Kill();

    auto consumer = SpawnPeer(pair.second, {"consumer"});
    EXPECT_EQ(Capturing(*consumer), "capturing 1");
    // The whole record is served; the torn one behind it is dropped, and a marker
    // says so.
    const std::vector<TookLine> taken = Drain(*consumer);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].result, 2);
    EXPECT_EQ(taken[0].type, CcpFromMaster);
    EXPECT_EQ(taken[0].payload, std::vector<std::uint8_t>(std::begin(TornRingWholePayload), std::end(TornRingWholePayload)));
    EXPECT_EQ(taken[1].result, TAMSEL_OVERFLOW_MARKER);
    ASSERT_TRUE(consumer->WriteLine("comment after"));
    ASSERT_TRUE(consumer->WaitFor("commented"));
    const std::vector<TookLine> after = Drain(*consumer);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].payload, CommentBytes("after"));
    SayByeAndExpectExit(*consumer);
    CloseHandle(lock);
    CloseHandle(memory);
}

INSTANTIATE_TEST_SUITE_P(Pairs, DeadHolderTest, Pairs, PairName);

// The storm: producers of both kinds, started one after another in a few slots
// and each killed at a random moment, most of them in the middle of logging and
// many while they hold the lock; a thread of this test drains meanwhile through
// its own (64-bit) test copy, so that the ring seldom fills. TAMSEL_STORM_SECONDS sets how long; a machine so slow that
// it has not killed enough by then gets up to three times as long.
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

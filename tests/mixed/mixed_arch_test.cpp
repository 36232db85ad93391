// 32- and 64-bit processes on one machine share one capture area and one lock:
// records logged by one architecture are taken whole and in order by the other,
// the area lasts while a process of either kind holds it, and a ring left torn
// by a holder of one kind is recovered by the other (the kill storm is in
// mixed_storm_test.cpp). Every role is a peer program (peers.h); this test only
// starts them, tells them what to do and checks what they report.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "peers.h"
#include "support/records.h"
#include "support/torn_ring.h"

namespace tamsel::test {
namespace {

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

// The next line a peer says: how it stands, or its answer to a word.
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
    ASSERT_TRUE(visitor->WaitFor("commented 1"));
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
    ASSERT_TRUE(consumer->WaitFor("commented 1"));
    const std::vector<TookLine> after = Drain(*consumer);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].payload, CommentBytes("after"));
    SayByeAndExpectExit(*consumer);
    CloseHandle(lock);
    CloseHandle(memory);
}

INSTANTIATE_TEST_SUITE_P(Pairs, DeadHolderTest, Pairs, PairName);

// A record lost to a lock time-out is shown by a marker in its own capture
// session, and dropped once a process of the other kind has switched capture
// on afresh: both kinds keep the session count in the same place of the header.
class SessionTest : public ::testing::TestWithParam<Pair> {};

TEST_P(SessionTest, ALossIsDroppedOnceAProcessOfTheOtherKindSwitchesCaptureOnAfresh) {
    const Pair& pair = GetParam();
    auto loser = SpawnPeer(pair.first, {"consumer"});
    ASSERT_EQ(Capturing(*loser), "capturing 1");
    auto other = SpawnPeer(pair.second, {"consumer"});
    ASSERT_EQ(Capturing(*other), "capturing 0");
    HANDLE lock = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, AREA_LOCK_NAME);
    ASSERT_NE(lock, nullptr);

    struct Step {
        const char* what;
        bool restarted;  // by the other kind, between the loss and the next record
    };
    for (const Step step : {Step{"in the same session", false}, Step{"after a switch-on afresh", true}}) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(WaitForSingleObject(lock, INFINITE), WAIT_OBJECT_0);
        ASSERT_TRUE(loser->WriteLine("comment lost"));
        const std::string said = Capturing(*loser);
        ReleaseMutex(lock);
        ASSERT_EQ(said, "commented 0") << "lost for want of the lock";
        if (step.restarted) {
            ASSERT_TRUE(other->WriteLine("restart"));
            ASSERT_EQ(Capturing(*other), "restarted 1");
        }
        ASSERT_TRUE(loser->WriteLine("comment after"));
        ASSERT_EQ(Capturing(*loser), "commented 1");
        const std::vector<TookLine> taken = Drain(*other);
        ASSERT_EQ(taken.size(), step.restarted ? 1u : 2u);
        if (!step.restarted) {
            EXPECT_EQ(taken.front().result, TAMSEL_OVERFLOW_MARKER);
        }
        EXPECT_EQ(taken.back().payload, CommentBytes("after"));
    }
    CloseHandle(lock);
    SayByeAndExpectExit(*other);
    SayByeAndExpectExit(*loser);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SessionTest, Pairs, PairName);

}  // namespace
}  // namespace tamsel::test

// Processes killed with SIGKILL at random moments, hundreds of times, while
// records flow: first the producers die (during start-up, in the middle of
// appends, while holding the lock), then the consumer dies in the middle of
// takes. Whatever is taken must be whole and in its producer's order, no call may
// wait out the lock after a death, each death may cost at most the one record
// its call was handling (recovery keeps every whole one), and the area must work
// afterwards.
// TAMSEL_STORM_SECONDS sets the length of the producers' storm (the consumer's
// takes half of it); a slow machine gets more time to reach a few hundred kills.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

#include "lock_outcomes.h"
#include "storm_tally.h"
#include "platform/platform.h"
#include "storm_support.h"
#include "support/child_process.h"
#include "tamsel.h"

namespace tamsel::test {
namespace {

using namespace std::chrono;

// ReadLine rounds its time-out down to whole milliseconds: this is the shortest
// wait that still looks at the pipe.
constexpr milliseconds Glance{2};

constexpr int ProducerSlots = 4;
constexpr double DefaultStormSeconds = 20;

// A storm lasts its duration, and longer (up to three times) on a machine so slow
// that it has not yet killed enough processes by then.
constexpr std::uint64_t EnoughKills = 200;
bool StormGoesOn(steady_clock::time_point start, milliseconds duration, std::uint64_t kills) {
    const auto elapsed = steady_clock::now() - start;
    return elapsed < duration || (kills < EnoughKills && elapsed < 3 * duration);
}

// Random, or TAMSEL_STORM_SEED to repeat the random choices of a run (the figures
// print the seed).
std::uint32_t Seed() {
    if (const char* given = std::getenv("TAMSEL_STORM_SEED")) return static_cast<std::uint32_t>(std::stoul(given));
    std::random_device device;
    return device();
}

class CrashStormTest : public AttachedAreaTest {};

std::string PerKill(std::uint64_t lost, std::uint64_t kills) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", kills ? static_cast<double>(lost) / static_cast<double>(kills) : 0.0);
    return text;
}

TEST_F(CrashStormTest, ProducersKilledAtRandomWhileConsumerDrains) {
    ShareLockOutcomes();
    ShareStormTally();
    const LockOutcomes before = SharedLockOutcomes();
    ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
    const std::uint32_t seed = Seed();
    std::mt19937 random(seed);
    const milliseconds duration = ConfiguredDuration("TAMSEL_STORM_SECONDS", DefaultStormSeconds);

    struct Slot {
        std::unique_ptr<ChildProcess> child;
        bool ready = false;
        steady_clock::time_point killAt;
    };
    std::vector<Slot> slots(ProducerSlots);
    std::uint16_t nextProducer = 1;
    std::uint64_t kills = 0, killsInStartUp = 0, attachFailures = 0;
    microseconds slowestProducer{0};
    CheckingConsumer consumer;
    // Records the producers were told were logged, and those of them never taken.
    std::uint64_t logged = 0, lost = 0;
    auto settle = [&](std::uint16_t producer) {
        const std::uint64_t told = LoggedBy(producer), taken = consumer.perProducer[producer];
        logged += told;
        lost += told > taken ? told - taken : 0;
        ForgetProducer(producer);
        consumer.perProducer.erase(producer);
    };

    auto readWhatItSaid = [&](Slot& s) {
        std::string line;
        while (s.child->ReadLine(&line, Glance)) {
            if (line == "ready") s.ready = true;
            if (line == "attach failed") ++attachFailures;
            slowestProducer = std::max(slowestProducer, ParseSlowLine(line));
        }
    };
    auto kill = [&](Slot& s) {
        s.child->Kill();
        ++kills;
        if (!s.ready) ++killsInStartUp;
        readWhatItSaid(s);
        s.child.reset();
    };

    const auto start = steady_clock::now();
    while (StormGoesOn(start, duration, kills)) {
        for (Slot& s : slots) {
            const auto now = steady_clock::now();
            if (!s.child) {
                // Numbers come round again only in runs far longer than the ring
                // takes to drain: the old writer's records are all gone by then.
                if (nextProducer == 0) nextProducer = 1;
                consumer.order.Forget(nextProducer);
                settle(nextProducer);
                s.child = ChildProcess::Spawn("StormProducer", ProducerArguments(nextProducer++, random(), 0, 0));
                s.ready = false;
                // One in ten dies before it is ready: while attaching or even earlier.
                s.killAt = random() % 10 == 0 ? now + microseconds(random() % 5000)
                                              : steady_clock::time_point::max();
                continue;
            }
            if (!s.ready && now < s.killAt) {
                std::string line;
                if (s.child->ReadLine(&line, Glance)) {
                    if (line == "ready") {
                        s.ready = true;
                        s.killAt = std::min(s.killAt, now + microseconds(500 + random() % 30000));
                    } else if (line == "attach failed") {
                        ++attachFailures;
                        s.killAt = now;
                    }
                }
            }
            if (now >= s.killAt) kill(s);
        }
        for (int i = 0; i < 512 && consumer.TakeOne() != 0; ++i) {
        }
    }
    for (Slot& s : slots) {
        if (s.child) kill(s);
    }
    consumer.DrainAll();
    for (std::uint32_t p = 1; p <= 65535; ++p) settle(static_cast<std::uint16_t>(p));
    const LockOutcomes storm = SharedLockOutcomes() - before;
    const double seconds = duration_cast<milliseconds>(steady_clock::now() - start).count() / 1000.0;

    std::ostringstream figures;
    figures << "seed " << seed << ", " << seconds << " s, " << kills << " producers killed ("
            << killsInStartUp << " during start-up), " << storm.fromDeadOwner
            << " locks taken over from a dead holder, " << consumer.records << " records and "
            << consumer.markers << " markers taken, " << logged << " told logged of which " << lost
            << " never taken (" << PerKill(lost, kills) << " records lost per kill), " << consumer.torn
            << " torn, " << consumer.disorder
            << " out of order, " << storm.notAcquired << " lock time-outs, slowest take "
            << Milliseconds(consumer.slowest) << ", slowest reported append " << Milliseconds(slowestProducer);
    PrintFigures("crash storm, producers killed", figures.str());

    EXPECT_GE(kills, 100u) << "the storm was too short to kill hundreds of producers";
    EXPECT_GT(consumer.records, 0u);
    EXPECT_EQ(consumer.torn, 0u);
    EXPECT_EQ(consumer.disorder, 0u);
    EXPECT_LE(lost, kills) << "recovery dropped whole records";
    EXPECT_EQ(attachFailures, 0u);
    EXPECT_EQ(storm.notAcquired, 0u) << "some call waited out the lock";
    EXPECT_LT(Us(consumer.slowest), Us(NearLockTimeout));
    EXPECT_LT(Us(slowestProducer), Us(NearLockTimeout));
    ExpectAreaWorks();
}

// The consumer helper: attaches, says "ready", then takes and checks records until
// it is killed. Its arguments carry the order known so far ("producer=sequence").
// After 64 records or more, and whenever the ring runs dry, it says
//   "ok <records> <markers> <slowest us> <producer>=<sequence>..."
// and at once "bad ..." when a record is torn or out of order.
TAMSEL_HELPER(StormConsumer) {
    if (!store::AttachArea()) {
        HelperSays("attach failed");
        return 1;
    }
    CheckingConsumer consumer;
    consumer.tallyTakes = true;
    for (const std::string& known : args) {
        const auto equals = known.find('=');
        consumer.order.Restore(static_cast<std::uint16_t>(std::stoul(known.substr(0, equals))),
                               std::stoull(known.substr(equals + 1)));
    }
    HelperSays("ready");
    std::uint64_t reported = 0;
    for (;;) {
        const std::uint64_t badBefore = consumer.torn + consumer.disorder;
        // Takes in runs, checking afterwards, so that a kill mostly meets a take.
        const std::int32_t result = consumer.TakeMany(32);
        if (consumer.torn + consumer.disorder != badBefore) {
            HelperSays("bad record: " + std::to_string(consumer.torn) + " torn, " +
                       std::to_string(consumer.disorder) + " out of order");
        }
        if (consumer.records - reported >= 64 || (result == 0 && consumer.records != reported)) {
            std::ostringstream ok;
            ok << "ok " << consumer.records << ' ' << consumer.markers << ' ' << consumer.slowest.count();
            for (const auto& [producer, sequence] : consumer.order.last()) ok << ' ' << producer << '=' << sequence;
            HelperSays(ok.str());
            reported = consumer.records;
        }
        if (result == 0) usleep(100);
    }
}

struct ConsumerReport {
    std::uint64_t records = 0, markers = 0;
    microseconds slowest{0};
    std::vector<std::string> known;
};

bool ParseConsumerReport(const std::string& line, ConsumerReport* report) {
    std::istringstream in(line);
    std::string word;
    long long slowest = 0;
    ConsumerReport r;
    if (!(in >> word) || word != "ok" || !(in >> r.records >> r.markers >> slowest)) return false;
    r.slowest = microseconds(slowest);
    while (in >> word) r.known.push_back(word);
    *report = r;
    return true;
}

TEST_F(CrashStormTest, ConsumerKilledInTheMiddleOfTakes) {
    ShareLockOutcomes();
    ShareStormTally();
    const std::uint64_t takenBefore = TakenByHelpers();
    const LockOutcomes before = SharedLockOutcomes();
    ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
    const std::uint32_t seed = Seed();
    std::mt19937 random(seed);
    const milliseconds duration = ConfiguredDuration("TAMSEL_STORM_SECONDS", DefaultStormSeconds) / 2;

    // Producers that never pause keep the ring from running dry, so that the
    // consumer is nearly always in the middle of a take when it dies.
    std::vector<std::unique_ptr<ChildProcess>> producers;
    for (std::uint16_t p = 1; p <= 3; ++p) {
        producers.push_back(ChildProcess::Spawn("StormProducer", ProducerArguments(p, random(), 16, 0)));
        ASSERT_TRUE(producers.back()->WaitFor("ready"));
    }

    std::vector<std::string> known;  // the order as the last consumer reported it
    std::vector<std::string> bad;
    std::uint64_t kills = 0, takenByConsumers = 0, markersTaken = 0;
    microseconds slowestTake{0};
    const auto start = steady_clock::now();
    while (StormGoesOn(start, duration, kills)) {
        auto consumer = ChildProcess::Spawn("StormConsumer", known);
        ASSERT_TRUE(consumer->WaitFor("ready"));
        const auto killAt = steady_clock::now() + microseconds(500 + random() % 30000);
        ConsumerReport last;
        auto take = [&](const std::string& line) {
            if (line.rfind("bad", 0) == 0) bad.push_back(line);
            ParseConsumerReport(line, &last);
        };
        std::string line;
        while (steady_clock::now() < killAt) {
            if (consumer->ReadLine(&line, Glance)) take(line);
        }
        consumer->Kill();
        ++kills;
        while (consumer->ReadLine(&line, Glance)) take(line);
        takenByConsumers += last.records;
        markersTaken += last.markers;
        slowestTake = std::max(slowestTake, last.slowest);
        if (!last.known.empty()) known = last.known;
    }

    ProducerReport total;
    microseconds slowestProducer{0};
    for (auto& producer : producers) {
        ASSERT_TRUE(producer->WriteLine("stop"));
        std::string line;
        ProducerReport report;
        while (!report.valid && producer->ReadLine(&line)) {
            slowestProducer = std::max(slowestProducer, ParseSlowLine(line));
            report = ParseProducerReport(line);
        }
        ASSERT_TRUE(report.valid) << "a producer ended without its figures";
        total.attempted += report.attempted;
        total.appended += report.appended;
        total.refused += report.refused;
        total.lockFailures += report.lockFailures;
        slowestProducer = std::max(slowestProducer, report.slowest);
        EXPECT_EQ(producer->Wait(), 0);
    }

    CheckingConsumer rest;
    for (const std::string& k : known) {
        const auto equals = k.find('=');
        rest.order.Restore(static_cast<std::uint16_t>(std::stoul(k.substr(0, equals))), std::stoull(k.substr(equals + 1)));
    }
    rest.DrainAll();
    const LockOutcomes storm = SharedLockOutcomes() - before;
    // Counted by each consumer as it took them, so also those of the killed ones
    // up to the call they died in.
    const std::uint64_t takenByHelpers = TakenByHelpers() - takenBefore;
    const std::uint64_t taken = takenByHelpers + rest.records;
    const std::uint64_t lost = total.appended > taken ? total.appended - taken : 0;

    std::ostringstream figures;
    figures << "seed " << seed << ", " << kills << " consumers killed, " << storm.fromDeadOwner
            << " locks taken over from a dead holder, " << total.appended << " records appended, "
            << total.refused << " refused, " << takenByHelpers << " taken by the consumers ("
            << takenByConsumers << " checked) and " << rest.records << " after the storm, "
            << markersTaken + rest.markers << " markers, " << lost << " never taken ("
            << PerKill(lost, kills) << " records lost per kill), " << storm.notAcquired << " lock time-outs, slowest take " << Milliseconds(std::max(slowestTake, rest.slowest))
            << ", slowest append " << Milliseconds(slowestProducer);
    PrintFigures("crash storm, consumer killed", figures.str());

    EXPECT_GE(kills, 100u) << "the storm was too short to kill hundreds of consumers";
    EXPECT_TRUE(bad.empty()) << bad.front();
    EXPECT_EQ(rest.torn, 0u);
    EXPECT_EQ(rest.disorder, 0u);
    EXPECT_LE(taken, total.appended) << "a record was taken twice";
    EXPECT_LE(lost, kills) << "recovery dropped whole records";
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(storm.notAcquired, 0u) << "some call waited out the lock";
    EXPECT_LT(Us(slowestTake), Us(NearLockTimeout));
    EXPECT_LT(Us(rest.slowest), Us(NearLockTimeout));
    EXPECT_LT(Us(slowestProducer), Us(NearLockTimeout));
    ExpectAreaWorks();
}

// A short-lived user of the area: attaches, switches capture on, logs 20 records,
// takes up to 10 and checks them, detaches; says "done", or "bad ..." first when
// a record is torn or out of order.
TAMSEL_HELPER(Churner) {
    const auto producer = static_cast<std::uint16_t>(std::stoul(args.at(0)));
    if (!store::AttachArea()) {
        HelperSays("attach failed");
        return 1;
    }
    CaptureOptions(1, 1, 1, 1);
    for (std::uint32_t i = 0; i < 20; ++i) {
        const auto record = MakeStormRecord(producer, i, MinStormRecord + (i * 97) % MaxStormRecord);
        AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), StormType);
    }
    CheckingConsumer consumer;
    for (int i = 0; i < 10; ++i) consumer.TakeOne();
    if (consumer.torn + consumer.disorder > 0) HelperSays("bad record");
    store::DetachArea();
    HelperSays("done");
    return 0;
}

// Nobody holds the area for long: processes attach, log, take and detach, and are
// killed at random moments, in the middle of attaching and detaching too, so the
// area is created, shared, given up and created again, hundreds of times. No
// attach may hang or fail, nothing taken may be torn, and the next process finds
// a whole area that works.
TEST(LifetimeStormTest, AttachAndDetachKilledAtRandom) {
    const std::uint32_t seed = Seed();
    std::mt19937 random(seed);
    const milliseconds duration = ConfiguredDuration("TAMSEL_STORM_SECONDS", DefaultStormSeconds) / 4;

    struct Slot {
        std::unique_ptr<ChildProcess> child;
        steady_clock::time_point killAt;
    };
    std::vector<Slot> slots(3);
    std::uint16_t nextProducer = 1;
    std::uint64_t kills = 0, finished = 0, failed = 0;
    std::vector<std::string> bad;
    auto finish = [&](Slot& s, bool killed) {
        if (killed) {
            s.child->Kill();
            ++kills;
        }
        std::string line;
        bool done = false;
        while (s.child->ReadLine(&line, killed ? Glance : EventTimeout)) {
            if (line == "done") done = true;
            if (line == "bad record" || line == "attach failed") bad.push_back(line);
            if (done && !killed) break;
        }
        if (!killed) {
            if (done && s.child->Wait() == 0) {
                ++finished;
            } else {
                ++failed;  // hung, crashed or failed: the time-out above says which
            }
        }
        s.child.reset();
    };

    const auto start = steady_clock::now();
    while (StormGoesOn(start, duration, kills)) {
        for (Slot& s : slots) {
            const auto now = steady_clock::now();
            if (!s.child) {
                s.child = ChildProcess::Spawn("Churner", {std::to_string(nextProducer++)});
                // Two in three are killed within 8 ms of their start; the others run to the end.
                s.killAt = random() % 3 != 0 ? now + microseconds(random() % 8000) : steady_clock::time_point::max();
            } else if (now >= s.killAt) {
                finish(s, true);
            } else if (s.killAt == steady_clock::time_point::max()) {
                finish(s, false);
            }
        }
    }
    for (Slot& s : slots) {
        if (s.child) finish(s, true);
    }

    const auto attachStart = steady_clock::now();
    ASSERT_TRUE(store::AttachArea());
    const auto attachTook = duration_cast<microseconds>(steady_clock::now() - attachStart);
    CheckingConsumer consumer;
    consumer.DrainAll();
    std::ostringstream figures;
    figures << "seed " << seed << ", " << kills << " users killed, " << finished << " ran to the end, " << failed
            << " hung or failed, " << consumer.records << " records left for the next one, attach after the storm "
            << Milliseconds(attachTook);
    PrintFigures("lifetime storm", figures.str());

    EXPECT_GE(kills, 100u);
    EXPECT_GT(finished, 0u);
    EXPECT_EQ(failed, 0u);
    EXPECT_TRUE(bad.empty()) << bad.front();
    EXPECT_EQ(consumer.torn, 0u);
    EXPECT_EQ(consumer.disorder, 0u);
    EXPECT_LT(Us(attachTook), Us(NearLockTimeout));
    ExpectAreaWorks();
    store::DetachArea();
}

}  // namespace
}  // namespace tamsel::test

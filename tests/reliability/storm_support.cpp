/*
 * Common ground of the reliability tests: a producer helper that floods the ring, a consumer that
 * checks what comes out, and the fixture and figures around them. StormProducer appends numbered
 * records until told to stop and reports its totals in one line, which ParseProducerReport reads
 * in the test. CheckingConsumer takes records, checks each for wholeness and order, and counts per
 * producer, so that a test can compare both sides. Both sides tell a lock time-out from an
 * ordinary 0 by watching the process's count of locks not acquired.
 */
#include "storm_support.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "lock_outcomes.h"
#include "storm_tally.h"
#include "platform/platform.h"
#include "store/capture_area.h"
#include "support/child_process.h"
#include "tamsel.h"

namespace tamsel::test {

using namespace std::chrono;

// The fallback also holds when the variable is zero, negative or not a number, since atof then
// gives nothing above 0. Fractions work: "0.5" gives 500 ms.
milliseconds ConfiguredDuration(const char* name, double fallbackSeconds) {
    double seconds = fallbackSeconds;
    if (const char* text = std::getenv(name)) {
        const double given = std::atof(text);
        if (given > 0) seconds = given;
    }
    return milliseconds(static_cast<long long>(seconds * 1000));
}

void PrintFigures(const std::string& test, const std::string& figures) {
    const std::string line = "[ figures  ] " + test + ": " + figures + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
#ifdef TAMSEL_FIGURES_FILE
    if (FILE* f = std::fopen(TAMSEL_FIGURES_FILE, "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
#endif
}

std::string Milliseconds(microseconds d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(d.count()) / 1000.0);
    return text;
}

std::int32_t CheckingConsumer::TakeOne() { return TakeMany(1); }

// Takes up to count entries first and checks them afterwards, so that checking does not slow the
// takes down. Stops at the first 0 and returns the last result, so 0 can also follow entries that
// were taken and counted.
std::int32_t CheckingConsumer::TakeMany(int count) {
    struct Taken {
        std::int32_t result;
        std::uint16_t length;
        std::uint8_t type;
    };
    constexpr std::size_t Room = MaxStormRecord + TAMSEL_RECORD_OVERHEAD;
    // One slot of full size per take: the entries must all stay intact until the second loop reads
    // them.
    if (buffer_.size() < Room * static_cast<std::size_t>(count)) buffer_.resize(Room * static_cast<std::size_t>(count));
    std::vector<Taken> taken;
    std::int32_t result = 0;
    for (int i = 0; i < count; ++i) {
        Taken t{0, 0, 0};
        std::uint32_t timestamp = 0;
        // A take answers 0 both for an empty ring and for a lock it did not get; only a change in
        // this count tells them apart.
        const std::uint64_t failuresBefore = ProcessLockOutcomes().notAcquired;
        const auto start = steady_clock::now();
        t.result = GetXcpCommand(static_cast<std::uint16_t>(Room), buffer_.data() + Room * taken.size(), &t.length,
                                 &t.type, &timestamp);
        const auto took = duration_cast<microseconds>(steady_clock::now() - start);
        if (took > slowest) slowest = took;
        if (ProcessLockOutcomes().notAcquired != failuresBefore) ++lockFailures;
        // Tallied before any checking, so a process killed between the two loops has already
        // tallied what it took.
        if (tallyTakes && t.result >= 1) TallyTaken();
        result = t.result;
        if (result == 0) break;
        taken.push_back(t);
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const Taken& t = taken[i];
        // A marker carries no storm record, so it counts neither as a record nor as a torn one.
        if (t.result == TAMSEL_OVERFLOW_MARKER) {
            ++markers;
            continue;
        }
        ++records;
        const StormRecord r = ReadStormRecord(buffer_.data() + Room * i, t.length);
        if (t.result < 1 || !r.whole || t.type != StormType || t.length > MaxStormRecord) {
            // The producer number of a torn record cannot be relied on, so it reaches neither the
            // per-producer counts nor the order check.
            ++torn;
        } else {
            ++perProducer[r.producer];
            if (!order.Accept(r)) ++disorder;
        }
    }
    return result;
}

void CheckingConsumer::DrainAll() {
    // A lock that keeps timing out is counted (and fails the test), not waited on
    // for ever.
    int failuresInARow = 0;
    // Only a 0 without a lock failure means that the ring is empty. A failed take says nothing
    // about the ring and is tried again; the fourth failure in a row ends the loop, and any
    // successful take starts the count afresh.
    while (failuresInARow < 4) {
        const std::uint64_t failuresBefore = lockFailures;
        const std::int32_t result = TakeOne();
        if (lockFailures != failuresBefore) {
            ++failuresInARow;
            continue;
        }
        if (result == 0) return;
        failuresInARow = 0;
    }
}

// The order has to match what StormProducer reads from args: producer, seed, burst, pause.
std::vector<std::string> ProducerArguments(std::uint16_t producer, std::uint32_t seed, int burst,
                                           int pauseMicros) {
    return {std::to_string(producer), std::to_string(seed), std::to_string(burst),
            std::to_string(pauseMicros)};
}

// Any other line, such as "slow 130000", leaves valid false, so a caller can read on until the
// final report comes.
ProducerReport ParseProducerReport(const std::string& line) {
    ProducerReport r;
    std::istringstream in(line);
    std::string word;
    long long slowest = 0;
    if (in >> word && word == "done" &&
        in >> r.attempted >> r.appended >> r.refused >> r.lockFailures >> slowest) {
        r.slowest = microseconds(slowest);
        r.valid = true;
    }
    return r;
}

// Zero for any other line, so a caller can feed every line into a maximum.
microseconds ParseSlowLine(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    long long us = 0;
    if (in >> word && word == "slow" && in >> us) return microseconds(us);
    return microseconds(0);
}

void AttachedAreaTest::SetUp() {
    ASSERT_TRUE(store::AttachArea());
    // Starts the test without records that an earlier user of the area left behind.
    ClearBuffer();
}

void AttachedAreaTest::TearDown() { store::DetachArea(); }

// Empties the ring, checks its header under the lock, then sends one record through and compares
// it byte for byte. The drain has to come first, as both the count of 0 and the final comparison
// rely on an empty ring.
void ExpectAreaWorks() {
    CheckingConsumer leftovers;
    leftovers.DrainAll();
    ASSERT_TRUE(store::LockArea());
    const bool whole = store::RingIsConsistent(store::AttachedRing());
    const std::int32_t waiting = store::gAttachment.header->recordCount;
    // Released before the expectations and before the append below, which needs the lock itself.
    store::UnlockArea();
    EXPECT_TRUE(whole);
    EXPECT_EQ(waiting, 0);

    CaptureOptions(1, 1, 1, 1);
    const auto record = MakeStormRecord(65535, 123456, 300);
    ASSERT_EQ(AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), StormType), 1);
    std::vector<std::uint8_t> taken(record.size() + TAMSEL_RECORD_OVERHEAD);
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t timestamp = 0;
    ASSERT_EQ(GetXcpCommand(static_cast<std::uint16_t>(taken.size()), taken.data(), &length, &type, &timestamp), 1);
    ASSERT_EQ(length, record.size());
    EXPECT_EQ(type, StormType);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), taken.begin()));
}

namespace {

bool ParentSaidStop() {
    pollfd p{0, POLLIN, 0};
    // A zero timeout keeps the producer from blocking while the test has said nothing; the line is
    // read only once input or a hang-up is there.
    if (poll(&p, 1, 0) <= 0) return false;
    const std::string word = HelperHears();
    return word.empty() || word == "stop";  // a closed pipe ends the run too
}

}  // namespace

TAMSEL_HELPER(StormProducer) {
    if (args.size() != 4) return 2;
    const auto producer = static_cast<std::uint16_t>(std::stoul(args[0]));
    std::mt19937 random(static_cast<std::uint32_t>(std::stoul(args[1])));
    const int burst = std::stoi(args[2]);
    const int pauseMicros = std::stoi(args[3]);
    std::uniform_int_distribution<std::size_t> lengths(MinStormRecord, MaxStormRecord);
    if (!store::AttachArea()) {
        HelperSays("attach failed");
        return 1;
    }
    HelperSays("ready");

    std::uint64_t attempted = 0, appended = 0, refused = 0, lockFailures = 0;
    microseconds slowest{0};
    // The sequence also moves on after a refused or timed-out append, so the consumer sees gaps;
    // that is why its order check only asks for rising numbers.
    for (std::uint32_t sequence = 0;; ++sequence) {
        const auto record = MakeStormRecord(producer, sequence, lengths(random));
        const std::uint64_t failuresBefore = ProcessLockOutcomes().notAcquired;
        const auto start = steady_clock::now();
        const std::uint8_t logged =
            AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), StormType);
        const auto took = duration_cast<microseconds>(steady_clock::now() - start);
        ++attempted;
        // Checked before the result, because a lock time-out also answers 0 and would otherwise
        // count as a refusal. Each attempt lands in exactly one of the three counts, so they add
        // up to attempted.
        if (ProcessLockOutcomes().notAcquired != failuresBefore) {
            ++lockFailures;
        } else if (logged == 0) {
            ++refused;
        } else {
            ++appended;
            TallyLogged(producer);
        }
        if (took > slowest) slowest = took;
        // Said at once and not only in the final line, so the figure is known even if this process
        // is killed before it reports.
        if (took >= NearLockTimeout / 4) HelperSays("slow " + std::to_string(took.count()));
        // Stop is looked for only between bursts: with a burst of 8, after records 8, 16 and so
        // on. A burst of 0 never pauses or looks, so such a producer runs until it is killed.
        if (burst > 0 && attempted % static_cast<std::uint64_t>(burst) == 0) {
            if (pauseMicros > 0) usleep(static_cast<useconds_t>(pauseMicros));
            if (ParentSaidStop()) break;
        }
    }
    std::ostringstream done;
    // ParseProducerReport reads these fields by position, the last one in microseconds.
    done << "done " << attempted << ' ' << appended << ' ' << refused << ' ' << lockFailures << ' '
         << slowest.count();
    HelperSays(done.str());
    store::DetachArea();
    return 0;
}

}  // namespace tamsel::test

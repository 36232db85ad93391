// Sixteen producer processes and one consumer for a bounded time
// (TAMSEL_LOAD_SECONDS), the consumer now and then too slow: every record a producer was told was logged must be
// taken, whole and in its producer's order; what is missing is exactly what the
// producers were told was refused (or, if the lock was ever waited out, what
// those calls dropped).
#include <gtest/gtest.h>
#include <sched.h>

#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "lock_outcomes.h"
#include "storm_support.h"
#include "support/child_process.h"
#include "tamsel.h"

namespace tamsel::test {
namespace {

using namespace std::chrono;

constexpr int Producers = 16;

class LoadTest : public AttachedAreaTest {};

TEST_F(LoadTest, SixteenProducersOneConsumerLoseOnlyWhatWasRefused) {
    ShareLockOutcomes();
    const LockOutcomes before = SharedLockOutcomes();
    ASSERT_EQ(CaptureOptions(1, 1, 1, 1), 1);
    const milliseconds duration = ConfiguredDuration("TAMSEL_LOAD_SECONDS", 8);
    std::random_device seeds;

    std::vector<std::unique_ptr<ChildProcess>> producers;
    for (std::uint16_t p = 1; p <= Producers; ++p) {
        // Bursts of 8 records with a 1 ms pause: together faster than one
        // consumer on a small machine drains, so the ring fills now and then.
        producers.push_back(ChildProcess::Spawn("StormProducer", ProducerArguments(p, seeds(), 8, 1000)));
    }
    for (auto& p : producers) ASSERT_TRUE(p->WaitFor("ready"));

    CheckingConsumer consumer;
    const auto start = steady_clock::now();
    // The consumer looks away for 300 ms in every 2 s, as a busy monitor would:
    // the ring fills, and the producers are told of refusals.
    while (steady_clock::now() - start < duration) {
        if ((steady_clock::now() - start) % seconds(2) < milliseconds(300)) {
            std::this_thread::sleep_for(milliseconds(10));
        } else if (consumer.TakeOne() == 0) {
            sched_yield();
        }
    }
    for (auto& p : producers) ASSERT_TRUE(p->WriteLine("stop"));

    std::vector<ProducerReport> reports;
    microseconds slowestProducer{0};
    for (auto& p : producers) {
        std::string line;
        ProducerReport report;
        while (!report.valid && p->ReadLine(&line)) {
            slowestProducer = std::max(slowestProducer, ParseSlowLine(line));
            report = ParseProducerReport(line);
        }
        ASSERT_TRUE(report.valid) << "a producer ended without its figures";
        slowestProducer = std::max(slowestProducer, report.slowest);
        reports.push_back(report);
        EXPECT_EQ(p->Wait(), 0);
    }
    const double seconds = duration_cast<milliseconds>(steady_clock::now() - start).count() / 1000.0;
    consumer.DrainAll();
    const LockOutcomes load = SharedLockOutcomes() - before;

    ProducerReport total;
    for (std::uint16_t p = 1; p <= Producers; ++p) {
        const ProducerReport& r = reports[p - 1];
        SCOPED_TRACE("producer " + std::to_string(p));
        EXPECT_EQ(r.attempted, r.appended + r.refused + r.lockFailures);
        EXPECT_EQ(consumer.perProducer[p], r.appended) << "records told logged were lost";
        total.attempted += r.attempted;
        total.appended += r.appended;
        total.refused += r.refused;
        total.lockFailures += r.lockFailures;
    }

    std::ostringstream figures;
    figures << Producers << " producers, " << seconds << " s, " << total.attempted << " records offered ("
            << static_cast<long long>(total.attempted / seconds) << "/s), " << total.appended << " logged ("
            << static_cast<long long>(total.appended / seconds) << "/s), " << total.refused << " refused, "
            << consumer.markers << " markers, " << total.lockFailures << " lock time-outs, slowest append "
            << Milliseconds(slowestProducer) << ", slowest take " << Milliseconds(consumer.slowest);
    PrintFigures("load", figures.str());

    EXPECT_EQ(consumer.torn, 0u);
    EXPECT_EQ(consumer.disorder, 0u);
    EXPECT_EQ(consumer.records, total.appended);
    EXPECT_EQ(load.notAcquired, total.lockFailures + consumer.lockFailures);
    if (total.refused > 0) {
        EXPECT_GT(consumer.markers, 0u) << "refusals left no marker";
    }
    EXPECT_EQ(load.fromDeadOwner, 0u);
}

}  // namespace
}  // namespace tamsel::test

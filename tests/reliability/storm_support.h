// What the reliability tests share: durations from the environment, figures,
// a checking consumer, and the producer helper (StormProducer) that several
// tests start by the dozen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "storm_record.h"

namespace tamsel::test {

// Every record of these tests has this type: it passes every filter.
inline constexpr std::uint8_t StormType = 9;

// A call that waited this long cannot have been served at once: it is well below
// the lock's 500 ms time-out and far above any scheduling hiccup.
inline constexpr std::chrono::milliseconds NearLockTimeout{400};
// The longest a call that did not get the lock may take: its 500 ms, and what a
// noisy machine with two cores adds to it.
inline constexpr std::chrono::milliseconds LockTimeoutAndMargin{750};

// Seconds from the environment variable `name`, or `fallback` when it is unset
// or not a positive number (CI shortens the runs of the sanitizer builds).
std::chrono::milliseconds ConfiguredDuration(const char* name, double fallbackSeconds);

// Prints one line of figures, and appends it to the build's figures file so the
// test stages can show it after ctest.
void PrintFigures(const std::string& test, const std::string& figures);

// Takes records with GetXcpCommand and checks each one.
class CheckingConsumer {
public:
    // Takes one record or marker; returns GetXcpCommand's result.
    std::int32_t TakeOne();
    // Takes up to `count` back to back (until one finds nothing), then checks
    // them all: most of the time goes to the takes themselves. Returns the last
    // result.
    std::int32_t TakeMany(int count);
    // Takes until the ring reads empty (and the lock was had), or the lock timed
    // out four times in a row.
    void DrainAll();

    std::uint64_t records = 0;
    std::uint64_t markers = 0;
    std::uint64_t torn = 0;         // not whole, wrong type or too long
    std::uint64_t disorder = 0;     // before an earlier record of its producer
    std::uint64_t lockFailures = 0; // the call did not get the lock
    bool tallyTakes = false;        // count each record taken in the storm tally, at once
    std::chrono::microseconds slowest{0};
    std::map<std::uint16_t, std::uint64_t> perProducer;
    ProducerOrder order;

private:
    std::vector<std::uint8_t> buffer_;
};

// Arguments of the StormProducer helper. It attaches, says "ready", and logs
// records of 6 to 1500 bytes (lengths and pauses from `seed`) until it is killed
// or hears "stop", counting each record it was told was logged in the storm
// tally (storm_tally.h) at once; then it says
//   "done <attempted> <appended> <refused> <lock failures> <slowest us>"
// A call that took NearLockTimeout/4 or more is reported at once as "slow <us>".
std::vector<std::string> ProducerArguments(std::uint16_t producer, std::uint32_t seed,
                                           int burst, int pauseMicros);

struct ProducerReport {
    bool valid = false;
    std::uint64_t attempted = 0, appended = 0, refused = 0, lockFailures = 0;
    std::chrono::microseconds slowest{0};
};
ProducerReport ParseProducerReport(const std::string& line);

// "slow <us>" lines: the slowest one in `line`, or 0.
std::chrono::microseconds ParseSlowLine(const std::string& line);

std::string Milliseconds(std::chrono::microseconds d);
// Durations as microsecond counts, so that a failed comparison prints numbers.
inline long long Us(std::chrono::microseconds d) { return d.count(); }

// Tests that use the area from this process: attached and emptied for each test,
// detached after it.
class AttachedAreaTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// In a process attached to the area, after a storm: the ring is whole, and a
// record logged now comes back as it went in.
void ExpectAreaWorks();

}  // namespace tamsel::test

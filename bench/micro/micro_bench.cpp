// tamsel-micro-bench: the cost of one call, in nanoseconds, on one core with the
// lock uncontended, next to the floor that no implementation of the same design
// can go below: the same kind of lock taken and released, one tick read and one
// copy of the payload, measured in the same binary and run.
//
// The calls go through the shared library as a producer would call them. Every
// call's result is checked; a benchmark whose calls did not do what they should
// fails the run. Heap allocations during each benchmark are counted.
#if defined(TAMSEL_MINI_BENCHMARK)
#include "support/mini_benchmark.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "micro/floor.h"
#include "store/capture_header.h"
#include "store/record_stream.h"
#include "support/alloc_counter.h"
#include "tamsel.h"

namespace {

using tamsel::bench::AllocationCount;
using tamsel::bench::FloorLock;
using tamsel::bench::FloorMutex;
using tamsel::bench::FloorTick;
using tamsel::bench::FloorUnlock;
namespace store = tamsel::store;

constexpr std::uint8_t DaqPid = 0x10;  // XcpFromSlave below 0xFC: governed by the DAQ option

// Records of `length` bytes that fit an empty ring with room to spare.
std::int64_t RecordsPerFill(std::int64_t length) {
    // The quotient is how many payloads with their headers fit; 64 bytes and one record are held
    // back. The result must be at least 1 for each length used: at 0, the take benchmarks would
    // refill nothing and count left down past zero.
    return static_cast<std::int64_t>(store::RingCapacity - 64) / (length + store::RecordHeaderSize) - 1;
}

// The options are set after the clearing because AddXcpCommand_CaptureOff expects a bare
// ClearBuffer to leave nothing being logged. Refills inside the loops go through here too, so a
// fresh fill starts with the same options as the first.
void EmptyAndCapture(std::uint8_t daq) {
    ClearBuffer();
    CaptureOptions(1, 1, daq, 1);
}

// Reports the growth of the allocation count over its own lifetime. Its place in a benchmark
// decides what is counted: refills done with the timing paused are included, while the read-back
// after an inner block is not.
struct AllocationScope {
    explicit AllocationScope(benchmark::State& s) : state(s), before(AllocationCount()) {}
    ~AllocationScope() {
        // SummaryReporter::ReportRuns looks the counter up by this name, so the two must change
        // together.
        state.counters["allocs"] = static_cast<double>(AllocationCount() - before);
    }
    benchmark::State& state;
    std::uint64_t before;
};

// ---------------------------------------------------------------------------
// The floor.

alignas(64) std::uint8_t gCopyTarget[store::RingCapacity];
// As long as the largest Arg below, so no benchmark reads past its end. The benchmarks share it;
// those whose result depends on the first byte set it themselves.
alignas(64) std::uint8_t gPacket[1500];

// Copies into a moving place in a ring-sized buffer, as appends do.
inline void FloorCopy(std::uint32_t* pos, std::uint32_t length) {
    // A copy that ends at the buffer's end leaves pos past it by the header size. This test brings
    // it back to 0 before the next write.
    if (*pos + length > sizeof gCopyTarget) *pos = 0;
    std::memcpy(gCopyTarget + *pos, gPacket, length);
    *pos += length + store::RecordHeaderSize;
    // Makes the compiler take the copied bytes as observed; nothing else reads the target, so the
    // copy could otherwise be dropped.
    benchmark::ClobberMemory();
}

void Floor_LockUnlock(benchmark::State& state) {
    // Fetched before the loop, because the first call creates the mutex and that cost must stay
    // out of the figure.
    auto m = FloorMutex();
    AllocationScope allocations(state);
    for (auto _ : state) {
        FloorLock(m);
        benchmark::ClobberMemory();
        FloorUnlock(m);
    }
}
BENCHMARK(Floor_LockUnlock);

void Floor_Tick(benchmark::State& state) {
    AllocationScope allocations(state);
    // The tick is otherwise unused, and DoNotOptimize keeps its computation in the loop.
    for (auto _ : state) benchmark::DoNotOptimize(FloorTick());
}
BENCHMARK(Floor_Tick);

#if !defined(_WIN32)
// The two clocks a tick could come from, side by side: the boot-time clock
// counts time asleep (as the Windows tick does), the monotonic one does not.
void Clock_Monotonic(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tamsel::bench::MillisecondsOf(CLOCK_MONOTONIC));
}
BENCHMARK(Clock_Monotonic);
void Clock_BootTime(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tamsel::bench::MillisecondsOf(CLOCK_BOOTTIME));
}
BENCHMARK(Clock_BootTime);
#endif

void Floor_Copy(benchmark::State& state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    std::uint32_t pos = 0;
    AllocationScope allocations(state);
    for (auto _ : state) FloorCopy(&pos, length);
}
BENCHMARK(Floor_Copy)->Arg(8)->Arg(64)->Arg(1500);

// Lock, tick, copy, unlock: what logging one packet cannot do without.
void Floor_All(benchmark::State& state) {
    const auto length = static_cast<std::uint32_t>(state.range(0));
    auto m = FloorMutex();
    std::uint32_t pos = 0;
    AllocationScope allocations(state);
    for (auto _ : state) {
        FloorLock(m);
        // Read with the lock held, so that the locked stretch spans both the tick and the copy.
        std::uint32_t tick = FloorTick();
        // The last copy may have left pos at the end of the target or past it:
        // wrap before the tick is written, not only before the payload.
        if (pos + sizeof tick + length > sizeof gCopyTarget) pos = 0;
        std::memcpy(gCopyTarget + pos, &tick, sizeof tick);
        // Starts at the same pos as the tick. The target is not read back; what counts is the cost
        // of the two writes.
        FloorCopy(&pos, length);
        FloorUnlock(m);
    }
}
BENCHMARK(Floor_All)->Arg(8)->Arg(64)->Arg(1500);

// ---------------------------------------------------------------------------
// The record stream alone, on a plain buffer: no lock, no platform, a tick that
// is a counter.

alignas(64) std::uint8_t gPlainArea[store::AreaSize];

// Lays a ring over gPlainArea: the header at its start, the data right behind it. Both stream
// benchmarks get the same storage, so each has to empty it before its first record, whatever the
// other left there.
store::Ring PlainRing() {
    auto* header = reinterpret_cast<store::CaptureHeader*>(gPlainArea);
    return store::Ring{header, gPlainArea + store::HeaderSize, store::RingCapacity};
}

std::uint32_t gCounterTick = 0;
// Handed to AppendRecord in place of a clock. The first tick is 1, and the count runs on from one
// benchmark to the next.
std::uint32_t CounterTick() { return ++gCounterTick; }

void Stream_Append(benchmark::State& state) {
    const auto length = static_cast<std::uint16_t>(state.range(0));
    const store::Ring ring = PlainRing();
    store::EmptyRing(ring);
    const std::int64_t fill = RecordsPerFill(length);
    std::int64_t inFill = 0, refused = 0;
    AllocationScope allocations(state);
    for (auto _ : state) {
        // With a fill of 3, iterations 1 to 3 append; the fourth empties the ring and sets inFill
        // to 1, since it goes on to append the first record of the new fill.
        if (++inFill > fill) {
            state.PauseTiming();
            store::EmptyRing(ring);
            inFill = 1;
            state.ResumeTiming();
        }
        // The comparison adds 0 or 1, so a failure is only counted here and reported once, after
        // the loop.
        refused += store::AppendRecord(ring, CounterTick, XcpFromSlave, gPacket, length) !=
                   store::AppendResult::Appended;
    }
    // The error reaches SummaryReporter through the run and turns the exit status into 1.
    if (refused) state.SkipWithError("records refused");
}
BENCHMARK(Stream_Append)->Arg(8)->Arg(64)->Arg(1500);

void Stream_Take(benchmark::State& state) {
    const auto length = static_cast<std::uint16_t>(state.range(0));
    const store::Ring ring = PlainRing();
    const std::int64_t fill = RecordsPerFill(length);
    // Starting at 0 makes the first iteration fill the ring, so no separate setup is needed.
    std::int64_t left = 0, wrong = 0;
    std::uint8_t payload[1500];
    std::uint16_t taken = 0;
    std::uint8_t type = 0;
    std::uint32_t tick = 0;
    AllocationScope allocations(state);
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            store::EmptyRing(ring);
            // The loop leaves left equal to fill: with a fill of 3 the next three iterations take
            // it down to 0, and the fourth refills. A refused append is not checked here; it shows
            // up as a take that finds no record.
            for (left = 0; left < fill; ++left)
                store::AppendRecord(ring, CounterTick, XcpFromSlave, gPacket, length);
            state.ResumeTiming();
        }
        --left;
        // The length is looked at only when a record came back, and one iteration adds at most 1
        // to wrong.
        wrong += store::TakeRecord(ring, sizeof payload, payload, &taken, &type, &tick) != store::TakeResult::Record ||
                 taken != length;
    }
    if (wrong) state.SkipWithError("records not taken back");
}
BENCHMARK(Stream_Take)->Arg(8)->Arg(64)->Arg(1500);

// ---------------------------------------------------------------------------
// The exported calls.

// Whether any record or marker reached the ring.
bool SomethingWaits() {
    std::uint8_t payload[8];
    std::uint16_t taken;
    std::uint8_t type;
    std::uint32_t tick;
    // Compared with 0 rather than by > 0 as in the read-back loops, so that a negative result also
    // counts as something waiting. The eight bytes could not hold the larger packets.
    return GetXcpCommand(sizeof payload, payload, &taken, &type, &tick) != 0;
}

void AddXcpCommand_CaptureOff(benchmark::State& state) {
    const auto length = static_cast<std::uint16_t>(state.range(0));
    ClearBuffer();
    gPacket[0] = DaqPid;
    std::int64_t wrong = 0;
    {
        AllocationScope allocations(state);
        // A packet that is not captured must still be answered with 1; any other result counts as
        // a refusal.
        for (auto _ : state) wrong += AddXcpCommand(gPacket, length, XcpFromSlave) != 1;
    }
    if (wrong || SomethingWaits())
        state.SkipWithError("capture off, yet something was logged or refused");
}
BENCHMARK(AddXcpCommand_CaptureOff)->Arg(8)->Arg(64)->Arg(1500);

void AddXcpCommand_FilteredOut(benchmark::State& state) {
    const auto length = static_cast<std::uint16_t>(state.range(0));
    EmptyAndCapture(0);  // DAQ off
    // Together with XcpFromSlave this byte puts the packet under the DAQ option just switched off.
    // With a first byte the option does not govern, the filter under test would not be the one
    // measured.
    gPacket[0] = DaqPid;
    std::int64_t wrong = 0;
    {
        AllocationScope allocations(state);
        for (auto _ : state) wrong += AddXcpCommand(gPacket, length, XcpFromSlave) != 1;
    }
    if (wrong || SomethingWaits())
        state.SkipWithError("filtered packets were logged or refused");
    // Leaves neither records nor this benchmark's capture options to whichever benchmark runs
    // next.
    ClearBuffer();
}
BENCHMARK(AddXcpCommand_FilteredOut)->Arg(8)->Arg(64)->Arg(1500);

// Logs fill after fill, emptying the ring with the timing paused, then reads the last fill back
// outside the allocation scope to check that what was accepted is really there.
void AddXcpCommand_Logged(benchmark::State& state) {
    const auto length = static_cast<std::uint16_t>(state.range(0));
    EmptyAndCapture(1);
    gPacket[0] = DaqPid;
    const std::int64_t fill = RecordsPerFill(length);
    std::int64_t inFill = 0, refused = 0;
    {
        AllocationScope allocations(state);
        for (auto _ : state) {
            if (++inFill > fill) {
                state.PauseTiming();
                EmptyAndCapture(1);
                inFill = 1;
                state.ResumeTiming();
            }
            refused += AddXcpCommand(gPacket, length, XcpFromSlave) != 1;
        }
    }
    // What the last fill logged must all be there.
    std::uint8_t payload[1500];
    std::uint16_t taken = 0;
    std::uint8_t type = 0;
    std::uint32_t tick = 0;
    std::int64_t found = 0;
    while (GetXcpCommand(sizeof payload, payload, &taken, &type, &tick) > 0) found += taken == length;
    // inFill is the number logged since the last emptying. With a fill of 3 and 5 iterations it
    // ends at 2, and exactly 2 records of the right length must come back.
    if (refused || found != inFill) state.SkipWithError("records refused or lost");
    ClearBuffer();
}
BENCHMARK(AddXcpCommand_Logged)->Arg(8)->Arg(64)->Arg(1500);

void AddComment_Logged(benchmark::State& state) {
    static const char text[] = "calibration page switched to working page";  // 41 characters
    EmptyAndCapture(0);
    // sizeof counts the terminating zero as well, so the record is 42 bytes long; the read-back
    // below expects that same length.
    const std::int64_t fill = RecordsPerFill(sizeof text);
    std::int64_t inFill = 0, refused = 0;
    {
        AllocationScope allocations(state);
        for (auto _ : state) {
            if (++inFill > fill) {
                state.PauseTiming();
                EmptyAndCapture(0);
                inFill = 1;
                state.ResumeTiming();
            }
            refused += AddComment(text) != 1;
        }
    }
    std::uint8_t payload[128];
    std::uint16_t taken = 0;
    std::uint8_t type = 0;
    std::uint32_t tick = 0;
    std::int64_t found = 0;
    // Length, type and bytes must all match, the terminating zero included, for a comment to count
    // as found.
    while (GetXcpCommand(sizeof payload, payload, &taken, &type, &tick) > 0)
        found += taken == sizeof text && type == Comment && std::memcmp(payload, text, sizeof text) == 0;
    if (refused || found != inFill) state.SkipWithError("comments refused or lost");
    ClearBuffer();
}
BENCHMARK(AddComment_Logged);

void GetXcpCommand_OneWaiting(benchmark::State& state) {
    const auto length = static_cast<std::uint16_t>(state.range(0));
    gPacket[0] = DaqPid;
    const std::int64_t fill = RecordsPerFill(length);
    std::int64_t left = 0, wrong = 0;
    std::uint8_t payload[1500 + TAMSEL_RECORD_OVERHEAD];
    std::uint16_t taken = 0;
    std::uint8_t type = 0;
    std::uint32_t tick = 0;
    {
        AllocationScope allocations(state);
        for (auto _ : state) {
            if (left == 0) {
                state.PauseTiming();
                EmptyAndCapture(1);
                // Counts up to fill, so left then holds the number waiting; a refused packet
                // already makes the benchmark fail.
                for (left = 0; left < fill; ++left) wrong += AddXcpCommand(gPacket, length, XcpFromSlave) != 1;
                state.ResumeTiming();
            }
            // The call must return the number waiting before the take, the record taken included:
            // after a fill of 3 it gives 3, 2, 1. That is why left is lowered only afterwards.
            wrong += GetXcpCommand(sizeof payload, payload, &taken, &type, &tick) != left || taken != length;
            --left;
        }
    }
    if (wrong) state.SkipWithError("records not taken back as logged");
    ClearBuffer();
}
BENCHMARK(GetXcpCommand_OneWaiting)->Arg(64);

void GetXcpCommand_Empty(benchmark::State& state) {
    EmptyAndCapture(1);
    std::uint8_t payload[64];
    std::uint16_t taken = 0;
    std::uint8_t type = 0;
    std::uint32_t tick = 0;
    std::int64_t wrong = 0;
    {
        AllocationScope allocations(state);
        // Capture is on but nothing has been logged, so both the result and the length must be 0.
        for (auto _ : state) wrong += GetXcpCommand(sizeof payload, payload, &taken, &type, &tick) != 0 || taken != 0;
    }
    if (wrong) state.SkipWithError("an empty ring gave something");
    ClearBuffer();
}
BENCHMARK(GetXcpCommand_Empty);

// ---------------------------------------------------------------------------
// The summary: each logged figure against the floor, and the targets.

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the figures are read from logs and pasted into documents.
    SummaryReporter() : ConsoleReporter(ConsoleReporter::OO_Tabular) {}
    // Collects the figures Summarize needs while the runs come in, then hands them on to the
    // console table. A run with an error leaves no figure, so its name stays unknown unless
    // another repetition succeeded.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                errors_.push_back(run.benchmark_name() + ": " + run.error_message);
                continue;
            }
            // Means, medians and other aggregates are not runs of their own; their counters would
            // be added to allocations_ a second time.
            if (run.run_type != Run::RT_Iteration) continue;
            // With repetitions the fastest counts: on a shared machine the others
            // only add time that is not the call's.
            double ns = run.GetAdjustedRealTime();  // the default unit is ns
            auto it = ns_.find(run.benchmark_name());
            if (it == ns_.end() || ns < it->second) ns_[run.benchmark_name()] = ns;
            auto allocs = run.counters.find("allocs");
            // rfind at position 0 tests for a prefix: the floor's own allocations do not count
            // against the library. Runs without the counter, such as the two clocks, are passed
            // over.
            if (allocs != run.counters.end() && run.benchmark_name().rfind("Floor", 0) != 0)
                allocations_ += static_cast<std::uint64_t>(allocs->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Works from what ReportRuns stored, so it must come after the benchmarks have run. A
    // benchmark left out by a filter reads as 0, and the comparisons that need it are skipped.
    int Summarize() const {
        std::printf("\nEach logged call against the floor (lock+unlock, tick, copy; same binary, same run;\n"
                    "the fastest of the repetitions):\n");
        for (const char* size : {"8", "64", "1500"}) {
            double floor = Get(std::string("Floor_All/") + size);
            double logged = Get(std::string("AddXcpCommand_Logged/") + size);
            // The three parts measured apart, for comparison with Floor_All, which does them
            // together in one loop.
            double parts = Get("Floor_LockUnlock") + Get("Floor_Tick") + Get(std::string("Floor_Copy/") + size);
            if (floor > 0 && logged > 0)
                std::printf("  %4s B: logged %6.1f ns, floor %5.1f ns (parts alone %5.1f ns): %.2fx the floor\n", size,
                            logged, floor, parts, logged / floor);
        }
        // The clock benchmarks are not built on Windows, where both read as 0 and the line is left
        // out.
        double monotonic = Get("Clock_Monotonic"), bootTime = Get("Clock_BootTime");
        if (monotonic > 0 && bootTime > 0)
            std::printf("  tick source: boot-time clock %.1f ns, monotonic clock %.1f ns (%+.1f ns)\n", bootTime,
                        monotonic, bootTime - monotonic);
        // No floor is measured at the comment's 42 bytes, so the 64-byte one stands in for it.
        double comment = Get("AddComment_Logged"), floor64 = Get("Floor_All/64");
        if (comment > 0 && floor64 > 0)
            std::printf("  comment (42 B): %.1f ns, %.2fx the 64 B floor\n", comment, comment / floor64);
        for (const char* size : {"8", "64", "1500"}) {
            double stream = Get(std::string("Stream_Append/") + size);
            double logged = Get(std::string("AddXcpCommand_Logged/") + size);
            if (stream > 0 && logged > 0)
                std::printf("  %4s B: the record stream alone appends in %.1f ns; lock, tick and call add %.1f ns\n",
                            size, stream, logged - stream);
        }

        int missed = 0;
        // A target whose figures are unknown is printed as n/a and never as a miss.
        auto target = [&](bool known, bool met, const std::string& text) {
            if (known && !met) ++missed;
            std::printf("  [%s] %s\n", !known ? "n/a " : met ? "met " : "MISS", text.c_str());
        };
        char text[200];
#if defined(_WIN32)
        std::printf("\nTargets (they hold for the native build; under Wine every lock goes through its server)\n");
#else
        std::printf("\nTargets\n");
#endif
        double off = Get("AddXcpCommand_CaptureOff/64");
        std::snprintf(text, sizeof text, "capture off: a few ns (<= 5 ns), no lock: %.2f ns", off);
        target(off > 0, off <= 5, text);
        double logged64 = Get("AddXcpCommand_Logged/64");
        std::snprintf(text, sizeof text, "64 B logged, lock uncontended: <= 1.3x the floor: %.1f ns vs %.1f ns (%.2fx)",
                      logged64, floor64, floor64 > 0 ? logged64 / floor64 : 0);
        // With a floor of 100 ns the limit is 130 ns: 125 ns is met, 131 ns is a miss.
        target(logged64 > 0 && floor64 > 0, logged64 <= 1.3 * floor64, text);
        std::snprintf(text, sizeof text, "no heap allocation in any call (%s): %llu",
                      tamsel::bench::AllocationCountScope(), static_cast<unsigned long long>(allocations_));
        // Known in every case, as the sum starts at 0; one allocation in one counted run is enough
        // to miss it.
        target(true, allocations_ == 0, text);
        std::printf("  (no system call on these paths: strace -c over tamsel-bench --probe-calls, see docs/performance.md)\n");
        for (const auto& e : errors_) std::printf("FAILED %s\n", e.c_str());
        (void)missed;
        // Only failed benchmarks set the exit status; a missed target is printed but does not fail
        // the run.
        return errors_.empty() ? 0 : 1;
    }

private:
    // Returns 0 for a name that has no figure, which callers test with > 0 before they divide or
    // compare.
    double Get(const std::string& name) const {
        auto it = ns_.find(name);
        return it == ns_.end() ? 0 : it->second;
    }
    // Fastest time per iteration in ns, keyed by the full name with its argument, such as
    // Floor_Copy/64.
    std::map<std::string, double> ns_;
    std::vector<std::string> errors_;
    std::uint64_t allocations_ = 0;
};

}  // namespace

// Exits with 2 for an unknown argument, before anything runs, with 1 if a benchmark failed and
// with 0 otherwise.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Summarize();
}

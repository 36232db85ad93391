// The library's record stream and the reference model driven side by side by one
// fuzz input. Every operation is decoded from the input, applied to both, and
// everything observable is compared: the result, every output place (also the
// ones that must stay untouched), the counters, the option and reserved bytes,
// the ring bytes, the tick reads, and the header invariants. A difference aborts,
// which libFuzzer reports with the input that caused it.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "guarded_ring.h"
#include "store/capture_header.h"
#include "store/record_stream.h"
#include "stream_model.h"

namespace tamsel::fuzz {

using store::CaptureHeader;

// Prints what failed and aborts.
[[noreturn]] void Fail(const char* what, long long got, long long expected);
#define FUZZ_EXPECT_EQ(got, expected)                                                   \
    do {                                                                                 \
        const long long fuzzGot_ = static_cast<long long>(got);                          \
        const long long fuzzExpected_ = static_cast<long long>(expected);                \
        if (fuzzGot_ != fuzzExpected_) ::tamsel::fuzz::Fail(#got, fuzzGot_, fuzzExpected_); \
    } while (0)

// The ring's capacity for one input: the real one, or a small ring in which
// wrapping and filling up happen within a few operations.
std::uint32_t ConsumeCapacity(FuzzedDataProvider& in, unsigned realOneIn);

class Lockstep {
public:
    // Takes `header` and the ring as they are; the model follows only if they
    // are consistent (see inStep()).
    Lockstep(CaptureHeader* header, std::uint8_t* ring, std::uint32_t capacity);

    // One operation each, decoded from `in`.
    void Append(FuzzedDataProvider& in);
    void Take(FuzzedDataProvider& in);
    void TakeInto(std::uint32_t room);
    // Takes everything that waits, then checks the counters of an empty ring.
    void Drain();
    void Empty();
    // Records lost without the lock some time ago, shown now.
    void MarkLoss(FuzzedDataProvider& in);
    void Recover();
    void AdvanceClock(FuzzedDataProvider& in);

    // After the header was changed behind the library's back: the model takes
    // the new state over if it is consistent, and the library must agree on
    // whether it is.
    void Resync();

    // After an operation on a ring that was not whole: the library must agree on
    // whether it is whole now, and if it is, the model follows again. `thorough`
    // also walks a ring that is in step.
    void Settle(bool thorough);

    // True while the model mirrors the library exactly.
    bool inStep() const { return inStep_; }
    // Whether the header and ring as they stand hold the invariants.
    bool Consistent() const;
    // Results are compared by each operation; this compares the state: options,
    // reserved bytes and counters, and when `thorough` also the walk of both
    // sides' invariants and every ring byte (a real ring makes that slow).
    void Compare(bool thorough) const;

    const store::Ring& ring() const { return ring_; }

private:
    Counters HeaderCounters() const;

    store::Ring ring_;
    StreamModel model_;
    bool inStep_ = false;
    std::uint8_t options_[4];
    // The reserved byte and the session generation, which the stream never touches.
    std::uint8_t reserved_[3];
    std::uint32_t seq_ = 0;
};

}  // namespace tamsel::fuzz

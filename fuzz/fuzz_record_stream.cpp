// The record stream against the reference model: appends of any type and length,
// takes into any room, emptying, clock jumps, and losses shown without a record
// (a call that never got the lock), on the real ring and on small rings that
// wrap and fill within a few operations. After every operation the library and
// the model must agree on everything, and the invariants must hold; at the end
// everything is drained and the ring must read as empty.
#include <cstring>
#include <memory>

#include "lockstep.h"

namespace {

tamsel::fuzz::GuardedRing& Memory() {
    static tamsel::fuzz::GuardedRing memory(tamsel::store::RingCapacity);
    return memory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    FuzzedDataProvider in(data, size);
    const std::uint32_t capacity = fuzz::ConsumeCapacity(in, 8);
    std::uint8_t* ring = Memory().Use(capacity);
    std::memset(ring, in.ConsumeIntegral<std::uint8_t>(), capacity);

    // An empty ring whose positions start anywhere, so that entries wrap at
    // every byte offset without first filling the ring.
    auto header = std::make_unique<store::CaptureHeader>();
    const std::int32_t start = static_cast<std::int32_t>(in.ConsumeIntegralInRange<std::uint32_t>(0, capacity - 1));
    header->enabled = in.ConsumeIntegral<std::uint8_t>();
    header->captureCommands = in.ConsumeIntegral<std::uint8_t>();
    header->captureDaq = in.ConsumeIntegral<std::uint8_t>();
    header->captureStim = in.ConsumeIntegral<std::uint8_t>();
    header->readPos = start;
    header->writePos = start;
    header->freeBytes = static_cast<std::int32_t>(capacity);

    fuzz::Lockstep stream(header.get(), ring, capacity);
    FUZZ_EXPECT_EQ(stream.inStep(), true);
    const bool thorough = capacity <= 4096;
    for (int ops = 0; in.remaining_bytes() > 0 && ops < 4000; ++ops) {
        const int op = in.ConsumeIntegralInRange<int>(0, 16);
        if (op <= 7) {
            stream.Append(in);
        } else if (op <= 12) {
            stream.Take(in);
        } else if (op == 13) {
            stream.Empty();
        } else if (op == 14) {
            stream.AdvanceClock(in);
        } else if (op == 15) {
            stream.Recover();
        } else {
            stream.MarkLoss(in);
        }
        stream.Compare(thorough);
    }
    stream.Compare(true);
    stream.Drain();
    stream.Compare(true);
    return 0;
}

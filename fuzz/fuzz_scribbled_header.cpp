// A header that another process scribbled over: any 24 bytes, over ring bytes of
// the input's choosing, and more scribbling between operations. Whatever the
// header says, appends and takes must stay inside the ring (it lies between
// inaccessible and poisoned memory) and end; the library must agree with the
// model on whether the ring is whole; an operation on a whole ring must behave
// exactly as the model says; and recovery must leave a whole ring, dropping
// nothing when the ring already was whole and otherwise keeping exactly the
// whole entries the model keeps. At the end everything is drained.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "lockstep.h"

namespace {

tamsel::fuzz::GuardedRing& Memory() {
    static tamsel::fuzz::GuardedRing memory(tamsel::store::RingCapacity);
    return memory;
}

// Values that sit on the edges of what the counters may hold.
std::int32_t ConsumeCounterValue(FuzzedDataProvider& in, std::int32_t current, std::uint32_t capacity) {
    const std::int32_t cap = static_cast<std::int32_t>(capacity);
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return INT_MIN + in.ConsumeIntegralInRange<std::int32_t>(0, 8);
        case 1: return INT_MAX - in.ConsumeIntegralInRange<std::int32_t>(0, 8);
        case 2: return in.ConsumeIntegralInRange<std::int32_t>(-8, 8);
        case 3: return cap + in.ConsumeIntegralInRange<std::int32_t>(-10, 10);
        case 4: return static_cast<std::int32_t>(static_cast<std::uint32_t>(current) +
                                                 static_cast<std::uint32_t>(in.ConsumeIntegralInRange<std::int32_t>(-10, 10)));
        case 5: return static_cast<std::int32_t>(in.ConsumeIntegralInRange<std::uint32_t>(0, capacity - 1));
        default: return in.ConsumeIntegral<std::int32_t>();
    }
}

void ScribbleField(FuzzedDataProvider& in, tamsel::store::CaptureHeader& h, std::uint32_t capacity) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: h.recordCount = ConsumeCounterValue(in, h.recordCount, capacity); break;
        case 1: h.readPos = ConsumeCounterValue(in, h.readPos, capacity); break;
        case 2: h.writePos = ConsumeCounterValue(in, h.writePos, capacity); break;
        case 3: h.freeBytes = ConsumeCounterValue(in, h.freeBytes, capacity); break;
        default: h.overflowed = in.ConsumeIntegral<std::uint8_t>(); break;
    }
}

void ScribbleByte(FuzzedDataProvider& in, tamsel::store::CaptureHeader& h) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(&h);
    bytes[in.ConsumeIntegralInRange<std::size_t>(0, sizeof h - 1)] = in.ConsumeIntegral<std::uint8_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    FuzzedDataProvider in(data, size);
    const std::uint32_t capacity = fuzz::ConsumeCapacity(in, 2);
    std::uint8_t* ring = Memory().Use(capacity);
    const std::vector<std::uint8_t> fill =
        in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 256));
    if (fill.empty()) {
        std::memset(ring, 0, capacity);
    } else {
        // The fill pattern repeated over the whole ring, doubling what is in place.
        std::uint32_t filled = static_cast<std::uint32_t>(std::min<std::size_t>(fill.size(), capacity));
        std::memcpy(ring, fill.data(), filled);
        while (filled < capacity) {
            const std::uint32_t more = std::min(filled, capacity - filled);
            std::memcpy(ring + filled, ring, more);
            filled += more;
        }
    }

    auto header = std::make_unique<store::CaptureHeader>();
    in.ConsumeData(header.get(), sizeof *header);

    fuzz::Lockstep stream(header.get(), ring, capacity);
    const bool thorough = capacity <= 4096;
    for (int ops = 0; in.remaining_bytes() > 0 && ops < 2000; ++ops) {
        const int op = in.ConsumeIntegralInRange<int>(0, 13);
        if (op <= 4) {
            stream.Append(in);
        } else if (op <= 8) {
            stream.Take(in);
        } else if (op == 9) {
            stream.Recover();
        } else if (op == 10 || op == 11) {
            if (op == 10) {
                ScribbleField(in, *header, capacity);
            } else {
                ScribbleByte(in, *header);
            }
            stream.Resync();
            continue;
        } else if (op == 12) {
            stream.Empty();
        } else {
            stream.AdvanceClock(in);
        }
        stream.Settle(thorough);
        stream.Compare(thorough);
    }
    stream.Recover();
    stream.Compare(true);
    stream.Drain();
    stream.Compare(true);
    return 0;
}

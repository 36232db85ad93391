#include "lockstep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tamsel::fuzz {

namespace {

// The clock the library reads: `now`, and a different value on every further read
// within one operation, so that an extra read shows up as a wrong tick.
std::uint32_t gNow = 0;
std::uint32_t gReads = 0;
std::uint32_t FakeTick() {
    return gNow + 977u * gReads++;
}

constexpr std::uint8_t kUntouchedByte = 0xEE;
constexpr std::uint16_t kUntouchedLength = 0xBEEF;
constexpr std::uint8_t kUntouchedType = 0x5A;
constexpr std::uint32_t kUntouchedTick = 0xDEADBEEF;

std::uint16_t ConsumeLength(FuzzedDataProvider& in, std::int32_t freeBytes) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return in.ConsumeIntegralInRange<std::uint16_t>(1, 32);
        case 1:
            return in.ConsumeIntegralInRange<std::uint16_t>(1, 1600);
        case 2:
            return in.ConsumeIntegralInRange<std::uint16_t>(1, 65535);
        default: {
            // Around the admission boundary (free = length + 13) and the marker's (6).
            const long long wanted =
                static_cast<long long>(freeBytes) - 13 + in.ConsumeIntegralInRange<int>(-4, 2);
            if (wanted < 1) return 1;
            if (wanted > 65535) return 65535;
            return static_cast<std::uint16_t>(wanted);
        }
    }
}

// TAMSEL_FUZZ_TRACE=1 prints every operation while one input is replayed.
bool Tracing() {
    static const bool tracing = std::getenv("TAMSEL_FUZZ_TRACE") != nullptr;
    return tracing;
}

void TraceHeader(const char* what, const CaptureHeader& h) {
    if (!Tracing()) return;
    std::fprintf(stderr, "%s: count %d read %d write %d free %d overflowed %u\n", what, h.recordCount,
                 h.readPos, h.writePos, h.freeBytes, h.overflowed);
}

}  // namespace

void Fail(const char* what, long long got, long long expected) {
    std::fprintf(stderr, "record stream mismatch: %s is %lld, expected %lld\n", what, got, expected);
    std::abort();
}

std::uint32_t ConsumeCapacity(FuzzedDataProvider& in, unsigned realOneIn) {
    if (in.ConsumeIntegralInRange<unsigned>(1, realOneIn) == 1) return store::RingCapacity;
    return in.ConsumeIntegralInRange<std::uint32_t>(1, 3000);
}

Lockstep::Lockstep(CaptureHeader* header, std::uint8_t* ring, std::uint32_t capacity)
    : ring_{header, ring, capacity}, model_(capacity) {
    Resync();
}

Counters Lockstep::HeaderCounters() const {
    const CaptureHeader& h = *ring_.header;
    Counters c;
    c.recordCount = h.recordCount;
    c.readPos = h.readPos;
    c.writePos = h.writePos;
    c.freeBytes = h.freeBytes;
    c.overflowed = h.overflowed;
    return c;
}

bool Lockstep::Consistent() const {
    return WalkRing(HeaderCounters(), ring_.bytes, ring_.capacity, nullptr);
}

void Lockstep::Resync() {
    TraceHeader("scribbled", *ring_.header);
    const bool consistent = Consistent();
    FUZZ_EXPECT_EQ(store::RingIsConsistent(ring_), consistent);
    inStep_ = model_.Adopt(HeaderCounters(), ring_.bytes);
    std::memcpy(options_, &ring_.header->enabled, sizeof options_);
    std::memcpy(reserved_, &ring_.header->reserved, sizeof reserved_);
}

void Lockstep::Compare(bool thorough) const {
    const CaptureHeader& h = *ring_.header;
    TraceHeader(inStep_ ? "  in step" : "  not whole", h);
    FUZZ_EXPECT_EQ(std::memcmp(&h.enabled, options_, sizeof options_), 0);
    FUZZ_EXPECT_EQ(std::memcmp(&h.reserved, reserved_, sizeof reserved_), 0);
    if (!inStep_) return;
    const Counters& m = model_.counters();
    FUZZ_EXPECT_EQ(h.recordCount, m.recordCount);
    FUZZ_EXPECT_EQ(h.readPos, m.readPos);
    FUZZ_EXPECT_EQ(h.writePos, m.writePos);
    FUZZ_EXPECT_EQ(h.freeBytes, m.freeBytes);
    FUZZ_EXPECT_EQ(h.overflowed != 0, m.overflowed != 0);
    if (thorough) {
        FUZZ_EXPECT_EQ(Consistent(), true);
        FUZZ_EXPECT_EQ(store::RingIsConsistent(ring_), true);
        FUZZ_EXPECT_EQ(std::memcmp(ring_.bytes, model_.ring().data(), ring_.capacity), 0);
    }
}

void Lockstep::AdvanceClock(FuzzedDataProvider& in) {
    gNow += in.ConsumeIntegral<std::uint32_t>();
}

void Lockstep::Append(FuzzedDataProvider& in) {
    const std::uint8_t type = in.ConsumeIntegral<std::uint8_t>();
    const std::uint16_t length = ConsumeLength(in, ring_.header->freeBytes);
    // Exactly `length` bytes on the heap, so that reading one more is caught.
    std::vector<std::uint8_t> payload(length);
    const std::vector<std::uint8_t> given = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 16));
    FillPayload(payload.data(), length, ++seq_, given);

    gNow += 1;
    gReads = 0;
    if (Tracing()) std::fprintf(stderr, "append type %u length %u\n", type, length);
    if (inStep_) {
        // Judged without the lock from a whole header, a certain refusal is
        // exactly a refusal in a run that has its marker.
        const Counters& m = model_.counters();
        FUZZ_EXPECT_EQ(store::RefusalIsCertain(ring_, length),
                       m.overflowed != 0 && static_cast<long long>(length) + 13 > m.freeBytes);
    }
    const store::AppendResult result =
        store::AppendRecord(ring_, FakeTick, type, payload.data(), length);
    if (!inStep_) return;

    bool tickRead = false;
    const bool appended = model_.Append(type, payload.data(), length, gNow, &tickRead);
    FUZZ_EXPECT_EQ(result == store::AppendResult::Appended, appended);
    FUZZ_EXPECT_EQ(gReads, tickRead ? 1 : 0);
}

void Lockstep::Take(FuzzedDataProvider& in) {
    std::uint32_t next = 0;
    if (inStep_ && !model_.waiting().empty()) next = model_.waiting().front().length;
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: return TakeInto(0);
        case 1: return TakeInto(next);
        case 2: return TakeInto(next > 0 ? next - 1 : 0);
        case 3: return TakeInto(in.ConsumeIntegralInRange<std::uint32_t>(0, 2000));
        default: return TakeInto(65535);
    }
}

void Lockstep::Drain() {
    FUZZ_EXPECT_EQ(inStep_, true);
    while (!model_.waiting().empty()) TakeInto(model_.waiting().front().length + 1u);
    TakeInto(1);
    const CaptureHeader& h = *ring_.header;
    FUZZ_EXPECT_EQ(h.recordCount, 0);
    FUZZ_EXPECT_EQ(h.freeBytes, ring_.capacity);
    FUZZ_EXPECT_EQ(h.readPos, h.writePos);
}

void Lockstep::TakeInto(std::uint32_t room) {
    // Exactly `room` bytes on the heap; none at all for room 0 (a null place).
    std::vector<std::uint8_t> place(room, kUntouchedByte);
    std::uint8_t* payload = room > 0 ? place.data() : nullptr;
    std::uint16_t length = kUntouchedLength;
    std::uint8_t type = kUntouchedType;
    std::uint32_t tick = kUntouchedTick;

    if (Tracing()) std::fprintf(stderr, "take room %u\n", room);
    const store::TakeResult result = store::TakeRecord(ring_, room, payload, &length, &type, &tick);
    if (!inStep_) return;

    const Entry expected = model_.Take(room);
    switch (expected.kind) {
        case Entry::Kind::Empty:
            FUZZ_EXPECT_EQ(static_cast<int>(result), static_cast<int>(store::TakeResult::Empty));
            FUZZ_EXPECT_EQ(length, 0);
            FUZZ_EXPECT_EQ(type, kUntouchedType);
            FUZZ_EXPECT_EQ(tick, kUntouchedTick);
            break;
        case Entry::Kind::Marker:
            FUZZ_EXPECT_EQ(static_cast<int>(result), static_cast<int>(store::TakeResult::Marker));
            FUZZ_EXPECT_EQ(length, 0);
            FUZZ_EXPECT_EQ(type, kUntouchedType);
            FUZZ_EXPECT_EQ(tick, expected.tick);
            break;
        case Entry::Kind::Record:
            FUZZ_EXPECT_EQ(static_cast<int>(result), static_cast<int>(store::TakeResult::Record));
            FUZZ_EXPECT_EQ(length, expected.length);
            FUZZ_EXPECT_EQ(type, expected.type);
            FUZZ_EXPECT_EQ(tick, expected.tick);
            if (!expected.payload.empty()) {
                FUZZ_EXPECT_EQ(std::memcmp(place.data(), expected.payload.data(), expected.payload.size()), 0);
            }
            break;
    }
    const std::size_t stored = expected.payload.size();
    FUZZ_EXPECT_EQ(AllBytesAre(place.data() + stored, place.size() - stored, kUntouchedByte), true);
}

void Lockstep::Empty() {
    if (Tracing()) std::fprintf(stderr, "empty\n");
    store::EmptyRing(ring_);
    if (inStep_) {
        model_.Empty();
    } else {
        inStep_ = model_.Adopt(HeaderCounters(), ring_.bytes);
        FUZZ_EXPECT_EQ(inStep_, true);
    }
}

void Lockstep::MarkLoss(FuzzedDataProvider& in) {
    const std::uint32_t tick = gNow - in.ConsumeIntegral<std::uint16_t>();
    gNow += 1;
    gReads = 0;
    if (Tracing()) std::fprintf(stderr, "mark loss at %u\n", tick);
    store::MarkLoss(ring_, tick);
    FUZZ_EXPECT_EQ(gReads, 0);  // the loss's time is given, the clock is not read
    if (inStep_) model_.MarkLoss(tick);
}

void Lockstep::Settle(bool thorough) {
    // In step, the counters match the model's, which are whole by construction.
    if (inStep_ && !thorough) return;
    const bool consistent = Consistent();
    FUZZ_EXPECT_EQ(store::RingIsConsistent(ring_), consistent);
    if (!inStep_) inStep_ = model_.Adopt(HeaderCounters(), ring_.bytes);
}

void Lockstep::Recover() {
    if (Tracing()) std::fprintf(stderr, "recover\n");
    Settle(true);
    const bool wasConsistent = inStep_;
    const Counters found = HeaderCounters();
    std::vector<std::uint8_t> foundBytes;
    if (!wasConsistent) foundBytes.assign(ring_.bytes, ring_.bytes + ring_.capacity);
    gNow += 1;
    gReads = 0;
    store::RecoverAbandonedRing(ring_, FakeTick);
    FUZZ_EXPECT_EQ(Consistent(), true);
    FUZZ_EXPECT_EQ(store::RingIsConsistent(ring_), true);
    bool tickRead = false;
    if (!wasConsistent) {
        // Whatever was whole is kept, and only a lost rest leaves a marker.
        model_.Salvage(found, foundBytes.data(), gNow, &tickRead);
        inStep_ = true;
    }
    // A whole ring is served as it is: nothing waiting may be dropped.
    FUZZ_EXPECT_EQ(gReads, tickRead ? 1 : 0);
    Compare(true);
}

}  // namespace tamsel::fuzz

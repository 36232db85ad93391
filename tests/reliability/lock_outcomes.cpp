/*
 * Counts how each wait for the area lock ended, per process and, where a block is shared, across
 * processes. The wrapper at the end runs the real wait, then adds its outcome to the process's own
 * counts and to the shared block if there is one. Tests read either set before and after a stretch
 * of work and subtract. Sharing has to be set up before helpers start, since they find the block
 * through their environment.
 */
#include "lock_outcomes.h"

#include "inherited_block.h"
#include "platform/platform.h"

namespace tamsel::test {
namespace {

using platform::LockOutcome;

// The shared block (inherited_block.h) reaches helpers under this variable.
constexpr char BlockVariable[] = "TAMSEL_RELIABILITY_LOCK_COUNTS_FD";

// Plain integers, since the struct also lies in memory mapped by several processes: a block of
// zero bytes is a valid start, and Count and Read do the atomic access.
struct Counts {
    std::uint64_t acquired;
    std::uint64_t fromDeadOwner;
    std::uint64_t notAcquired;
    std::uint64_t noLongerNeeded;
};

Counts gProcess{};
Counts* gCreated = nullptr;

// The environment is looked up once, at the first call. In the process that creates the block that
// lookup found nothing and its null is kept, so gCreated has to come first.
Counts* SharedBlock() {
    static Counts* const inherited = static_cast<Counts*>(MapInheritedBlock(BlockVariable, sizeof(Counts)));
    return gCreated ? gCreated : inherited;
}

void Count(Counts& c, LockOutcome outcome) {
    switch (outcome) {
        case LockOutcome::Acquired:
            __atomic_fetch_add(&c.acquired, 1, __ATOMIC_RELAXED);
            break;
        case LockOutcome::AcquiredFromDeadOwner:
            __atomic_fetch_add(&c.fromDeadOwner, 1, __ATOMIC_RELAXED);
            break;
        case LockOutcome::NotAcquired:
            __atomic_fetch_add(&c.notAcquired, 1, __ATOMIC_RELAXED);
            break;
        case LockOutcome::NoLongerNeeded:
            __atomic_fetch_add(&c.noLongerNeeded, 1, __ATOMIC_RELAXED);
            break;
    }
}

// The four loads are separate: while others still count, the fields may come from slightly
// different moments.
LockOutcomes Read(const Counts& c) {
    LockOutcomes o;
    o.acquired = __atomic_load_n(&c.acquired, __ATOMIC_RELAXED);
    o.fromDeadOwner = __atomic_load_n(&c.fromDeadOwner, __ATOMIC_RELAXED);
    o.notAcquired = __atomic_load_n(&c.notAcquired, __ATOMIC_RELAXED);
    o.noLongerNeeded = __atomic_load_n(&c.noLongerNeeded, __ATOMIC_RELAXED);
    return o;
}

}  // namespace

LockOutcomes ProcessLockOutcomes() { return Read(gProcess); }

void ShareLockOutcomes() {
    if (!SharedBlock())
        gCreated = static_cast<Counts*>(CreateInheritedBlock(BlockVariable, "tamsel-lock-outcomes", sizeof(Counts)));
}

LockOutcomes SharedLockOutcomes() {
    const Counts* block = SharedBlock();
    return block ? Read(*block) : LockOutcomes{};
}

// The fields are unsigned, so the first operand has to be the later reading: 3 - 5 would wrap to a
// huge number.
LockOutcomes operator-(const LockOutcomes& a, const LockOutcomes& b) {
    LockOutcomes d;
    d.acquired = a.acquired - b.acquired;
    d.fromDeadOwner = a.fromDeadOwner - b.fromDeadOwner;
    d.notAcquired = a.notAcquired - b.notAcquired;
    d.noLongerNeeded = a.noLongerNeeded - b.noLongerNeeded;
    return d;
}

}  // namespace tamsel::test

// The linker sends the library's calls of platform::WaitAreaLock here
// (-Wl,--wrap with its mangled name) and the real one to __real_.
extern "C" tamsel::platform::LockOutcome __real__ZN6tamsel8platform12WaitAreaLockEPvjPKNS0_9LockWatchENS0_9LockClaimE(
    void* lock, std::uint32_t timeoutMs, const tamsel::platform::LockWatch* watch,
    tamsel::platform::LockClaim claim);

extern "C" tamsel::platform::LockOutcome __wrap__ZN6tamsel8platform12WaitAreaLockEPvjPKNS0_9LockWatchENS0_9LockClaimE(
    void* lock, std::uint32_t timeoutMs, const tamsel::platform::LockWatch* watch,
    tamsel::platform::LockClaim claim) {
    const tamsel::platform::LockOutcome outcome =
        __real__ZN6tamsel8platform12WaitAreaLockEPvjPKNS0_9LockWatchENS0_9LockClaimE(lock, timeoutMs, watch, claim);
    tamsel::test::Count(tamsel::test::gProcess, outcome);
    if (tamsel::test::Counts* block = tamsel::test::SharedBlock()) tamsel::test::Count(*block, outcome);
    return outcome;
}

#include "lock_outcomes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace tamsel::test {
namespace {

using platform::LockOutcome;

// The shared block reaches helpers as an inherited descriptor named in the
// environment; it has no name in any file system, so nothing is left behind.
constexpr char BlockVariable[] = "TAMSEL_RELIABILITY_LOCK_COUNTS_FD";

struct Counts {
    std::uint64_t acquired;
    std::uint64_t fromDeadOwner;
    std::uint64_t notAcquired;
    std::uint64_t noLongerNeeded;
};

Counts gProcess{};
Counts* gCreated = nullptr;

Counts* MapBlock(int fd) {
    void* view = mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return view == MAP_FAILED ? nullptr : static_cast<Counts*>(view);
}

Counts* SharedBlock() {
    static Counts* const inherited = [] {
        const char* fd = std::getenv(BlockVariable);
        return fd ? MapBlock(std::atoi(fd)) : nullptr;
    }();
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
    if (SharedBlock()) return;
    const int fd = memfd_create("tamsel-lock-outcomes", 0);  // inherited by helpers
    if (fd < 0 || ftruncate(fd, sizeof(Counts)) != 0) std::abort();
    gCreated = MapBlock(fd);
    if (!gCreated) std::abort();
    setenv(BlockVariable, std::to_string(fd).c_str(), 1);
}

LockOutcomes SharedLockOutcomes() {
    const Counts* block = SharedBlock();
    return block ? Read(*block) : LockOutcomes{};
}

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

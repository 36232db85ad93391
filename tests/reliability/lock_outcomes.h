// What the area lock answered, counted. The reliability binaries are linked with
// the platform's WaitAreaLock wrapped (see CMakeLists.txt), so every lock taken by
// the library in this process is counted here, and, once a test shared a block
// for it, also in that block, which every helper the test starts adds to: counts
// made by processes that were killed are kept.
#pragma once

#include <cstdint>

namespace tamsel::test {

struct LockOutcomes {
    std::uint64_t acquired = 0;
    std::uint64_t fromDeadOwner = 0;
    std::uint64_t notAcquired = 0;
    std::uint64_t noLongerNeeded = 0;  // an append's wait ended: its record became certain to be refused
};

// This process's counts.
LockOutcomes ProcessLockOutcomes();

// Creates the shared block (once per process) and sets the environment so that
// helpers started from now on add to it.
void ShareLockOutcomes();
// Sum over this process and every helper since ShareLockOutcomes; zeros without it.
LockOutcomes SharedLockOutcomes();

LockOutcomes operator-(const LockOutcomes& a, const LockOutcomes& b);

}  // namespace tamsel::test

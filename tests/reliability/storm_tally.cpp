/*
 * Counts in one memory block that the test and its helper processes both map, with atomic
 * operations, so that additions from several processes all count without a lock.
 */
#include "storm_tally.h"

#include "inherited_block.h"

namespace tamsel::test {
namespace {

// The shared block (inherited_block.h) reaches helpers under this variable.
constexpr char BlockVariable[] = "TAMSEL_RELIABILITY_STORM_TALLY_FD";

struct Tally {
    std::uint64_t taken;
    // One slot per 16-bit producer number: 65535 is the last index, so no range check is needed.
    std::uint64_t logged[65536];
};

Tally* gCreated = nullptr;

Tally* SharedTally() {
    // Looked up once per process. Where ShareStormTally creates the block, this is already fixed
    // as null, so only gCreated leads to it.
    static Tally* const inherited = static_cast<Tally*>(MapInheritedBlock(BlockVariable, sizeof(Tally)));
    return gCreated ? gCreated : inherited;
}

}  // namespace

void ShareStormTally() {
    if (!SharedTally())
        gCreated = static_cast<Tally*>(CreateInheritedBlock(BlockVariable, "tamsel-storm-tally", sizeof(Tally)));
}

void TallyLogged(std::uint16_t producer) {
    if (Tally* t = SharedTally()) __atomic_fetch_add(&t->logged[producer], 1, __ATOMIC_RELAXED);
}

void TallyTaken() {
    if (Tally* t = SharedTally()) __atomic_fetch_add(&t->taken, 1, __ATOMIC_RELAXED);
}

std::uint64_t LoggedBy(std::uint16_t producer) {
    const Tally* t = SharedTally();
    return t ? __atomic_load_n(&t->logged[producer], __ATOMIC_RELAXED) : 0;
}

void ForgetProducer(std::uint16_t producer) {
    if (Tally* t = SharedTally()) __atomic_store_n(&t->logged[producer], 0, __ATOMIC_RELAXED);
}

std::uint64_t TakenByHelpers() {
    const Tally* t = SharedTally();
    return t ? __atomic_load_n(&t->taken, __ATOMIC_RELAXED) : 0;
}

}  // namespace tamsel::test

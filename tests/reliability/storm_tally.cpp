#include "storm_tally.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tamsel::test {
namespace {

// Inherited by helpers as a descriptor named in the environment, like the lock
// outcomes' block: nothing is left behind in any file system.
constexpr char BlockVariable[] = "TAMSEL_RELIABILITY_STORM_TALLY_FD";

struct Tally {
    std::uint64_t taken;
    std::uint64_t logged[65536];
};

Tally* gCreated = nullptr;

Tally* MapBlock(int fd) {
    void* view = mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return view == MAP_FAILED ? nullptr : static_cast<Tally*>(view);
}

Tally* SharedTally() {
    static Tally* const inherited = [] {
        const char* fd = std::getenv(BlockVariable);
        return fd ? MapBlock(std::atoi(fd)) : nullptr;
    }();
    return gCreated ? gCreated : inherited;
}

}  // namespace

void ShareStormTally() {
    if (SharedTally()) return;
    const int fd = memfd_create("tamsel-storm-tally", 0);  // inherited by helpers
    if (fd < 0 || ftruncate(fd, sizeof(Tally)) != 0) std::abort();
    gCreated = MapBlock(fd);
    if (!gCreated) std::abort();
    setenv(BlockVariable, std::to_string(fd).c_str(), 1);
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

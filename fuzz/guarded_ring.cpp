/*
 * Reserves one mapping without access rights, opens only pages in its middle, and narrows them to
 * the wanted ring size by poisoning. Use can be called again with another capacity and hands back
 * the same address.
 */
#include "guarded_ring.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tamsel::fuzz {

namespace {
constexpr std::uint64_t kBelow = std::uint64_t{2} << 30;  // any negative int32 offset
constexpr std::uint64_t kAbove = std::uint64_t{4} << 30;  // any uint32 offset
}  // namespace

GuardedRing::GuardedRing(std::uint32_t maxCapacity) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, the unit mprotect works in: with 4096-byte pages, 3000 becomes
    // 4096 and 5000 becomes 8192.
    accessible_ = static_cast<std::uint32_t>((maxCapacity + page - 1) / page * page);
    const std::uint64_t total = kBelow + accessible_ + kAbove;
    void* base = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        std::perror("reserving the guarded ring");
        std::abort();
    }
    ring_ = static_cast<std::uint8_t*>(base) + kBelow;
    if (mprotect(ring_, accessible_, PROT_READ | PROT_WRITE) != 0) {
        std::perror("opening the guarded ring");
        std::abort();
    }
}

std::uint8_t* GuardedRing::Use(std::uint32_t capacity) {
    // An earlier, smaller capacity may have poisoned bytes that now belong to the ring, so all is
    // opened before the tail is closed.
    ASAN_UNPOISON_MEMORY_REGION(ring_, accessible_);
    ASAN_POISON_MEMORY_REGION(ring_ + capacity, accessible_ - capacity);
    return ring_;
}

}  // namespace tamsel::fuzz

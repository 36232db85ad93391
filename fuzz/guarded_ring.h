// Ring memory that any stray access trips over. The ring starts on a page that
// follows 2 GiB of inaccessible address space and is followed by 4 GiB more, so
// an index anywhere in the signed or unsigned 32-bit range that misses the ring
// faults; the bytes between the ring's end and the end of its last page are
// poisoned for AddressSanitizer, so that an overrun by a few bytes is caught too.
#pragma once

#include <cstdint>

namespace tamsel::fuzz {

class GuardedRing {
public:
    // Room for rings up to maxCapacity bytes; aborts if the address space
    // cannot be reserved.
    explicit GuardedRing(std::uint32_t maxCapacity);
    GuardedRing(const GuardedRing&) = delete;
    GuardedRing& operator=(const GuardedRing&) = delete;

    // The ring of `capacity` bytes (<= maxCapacity); everything behind it up to
    // the end of the accessible pages becomes poisoned.
    std::uint8_t* Use(std::uint32_t capacity);

private:
    std::uint8_t* ring_ = nullptr;
    std::uint32_t accessible_ = 0;  // page-rounded maxCapacity
};

}  // namespace tamsel::fuzz

// The CTR of one sender, master or slave: it counts each frame it sends, so a
// jump means frames went missing on the way (DTOs lost, most often), and a
// step back means a sender that started over or frames out of order.
#pragma once

#include <cstdint>

namespace tamsel::xcpeth {

struct CounterStep {
    bool inSequence = true;     // the first frame seen, or the one expected
    std::uint16_t expected = 0;
    std::uint16_t seen = 0;
    // Frames missing between the expected and the one seen; 0 for a step back.
    std::uint16_t missing = 0;
};

class CounterTracker {
public:
    CounterStep Next(std::uint16_t counter);

private:
    bool started_ = false;
    std::uint16_t expected_ = 0;
};

}  // namespace tamsel::xcpeth

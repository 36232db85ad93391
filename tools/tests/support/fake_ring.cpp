#include "support/fake_ring.h"

#include <algorithm>
#include <cstring>

namespace tamsel::tools::test {

FakeRing& FakeRing::Instance() {
    static FakeRing ring;
    return ring;
}

void FakeRing::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    answering_ = true;
}

void FakeRing::Push(FakeEntry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::size_t FakeRing::Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void FakeRing::SetAnswering(bool answering) {
    std::lock_guard<std::mutex> lock(mutex_);
    answering_ = answering;
}

std::int32_t FakeRing::Take(std::uint16_t size, std::uint8_t* payload, std::uint16_t* length, std::uint8_t* type,
                            std::uint32_t* timestamp) {
    FakeRing& ring = Instance();
    std::lock_guard<std::mutex> lock(ring.mutex_);
    if (!ring.answering_) return 0;
    if (ring.entries_.empty()) {
        *length = 0;
        return 0;
    }
    const auto waiting = static_cast<std::int32_t>(ring.entries_.size());
    const FakeEntry entry = std::move(ring.entries_.front());
    ring.entries_.pop_front();
    *timestamp = entry.timestamp;
    if (entry.marker) {
        *length = 0;
        return -1;
    }
    *length = static_cast<std::uint16_t>(entry.bytes.size());
    *type = entry.type;
    const std::size_t room = size > 7 ? size - 7u : 0u;
    std::memcpy(payload, entry.bytes.data(), std::min(room, entry.bytes.size()));
    return waiting;
}

}  // namespace tamsel::tools::test

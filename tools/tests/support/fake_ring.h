// A stand-in for GetXcpCommand over a queue that the test fills, for the
// monitor's drain and output without the library. Safe from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tamsel::tools::test {

struct FakeEntry {
    bool marker = false;
    std::uint32_t timestamp = 0;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> bytes;
};

class FakeRing {
public:
    static FakeRing& Instance();
    // The take call that reads this ring, with GetXcpCommand's results.
    static std::int32_t Take(std::uint16_t size, std::uint8_t* payload, std::uint16_t* length, std::uint8_t* type,
                             std::uint32_t* timestamp);

    void Reset();
    void Push(FakeEntry entry);
    std::size_t Waiting();
    // While false, every take writes nothing and returns 0, as when the
    // library is not attached.
    void SetAnswering(bool answering);

private:
    std::mutex mutex_;
    std::deque<FakeEntry> entries_;
    bool answering_ = true;
};

}  // namespace tamsel::tools::test

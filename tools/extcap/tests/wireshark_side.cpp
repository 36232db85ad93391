// What Wireshark's side does the same way on every system: reading the
// toolbar's messages and the capture's blocks.
#include "wireshark_side.h"

#include <cstring>

namespace tamsel::tools::test {
namespace {

// Checks done under the mutex every 5 ms until it holds or kPatience runs out. The lock is dropped
// before sleeping so that the reader thread can add what is being waited for; done must not lock
// the mutex itself.
template <typename Done>
bool WaitUntil(std::mutex& mutex, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (done()) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Copied rather than cast, as a block may start at an address not aligned for a 32-bit read. The
// caller makes sure four bytes are there.
std::uint32_t U32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;  // pcapng written little-endian, read on a little-endian machine
}

constexpr std::uint32_t kEnhancedPacketBlock = 6;

}  // namespace

bool ToolbarSide::Send(ToolbarControl control, const std::string& payload) {
    return WriteToExtcap(EncodeControlMessage(static_cast<std::uint8_t>(control), ControlCommand::Set, payload));
}

bool ToolbarSide::WaitFor(ControlCommand command, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        // seen_ lasts from call to call, and messages that don't match are passed for good. A test
        // must therefore wait for messages in the order they are sent.
        for (; seen_ < got_.size(); ++seen_) {
            if (got_[seen_].command == static_cast<std::uint8_t>(command) &&
                got_[seen_].payload.find(text) != std::string::npos) {
                // Steps past the match, so that one message can't satisfy two waits.
                ++seen_;
                return true;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        char chunk[4096];
        const long n = ReadFromExtcap(chunk, sizeof chunk);
        if (n <= 0) continue;
        reader_.Feed(chunk, static_cast<std::size_t>(n));
        while (auto message = reader_.Next()) got_.push_back(*message);
    }
}

void FifoReader::Arrived(const char* bytes, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.append(bytes, count);
    // A pcapng block starts with its type and its total length, four bytes each. With 60 bytes of
    // a 100-byte block here, parsed_ stays at its start until the other 40 arrive.
    while (parsed_ + 8 <= bytes_.size() && parsed_ + U32(bytes_, parsed_ + 4) <= bytes_.size()) {
        if (U32(bytes_, parsed_) == kEnhancedPacketBlock) ++packets_;
        parsed_ += U32(bytes_, parsed_ + 4);
    }
}

bool FifoReader::WaitForPackets(std::size_t count) {
    return WaitUntil(mutex_, [&] { return packets_ >= count; });
}

bool FifoReader::WaitForHeader() {
    return WaitUntil(mutex_, [&] { return !bytes_.empty(); });
}

bool FifoReader::WaitForEnd(std::string* bytes) {
    const bool ended = WaitUntil(mutex_, [&] { return ended_; });
    // WaitUntil has let go of the lock, so it is taken again for the copy. After a time-out the
    // caller still gets what came so far.
    std::lock_guard<std::mutex> lock(mutex_);
    *bytes = bytes_;
    return ended;
}

}  // namespace tamsel::tools::test

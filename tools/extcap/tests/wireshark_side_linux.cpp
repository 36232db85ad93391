#include "wireshark_side.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamsel::tools::test {
namespace {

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

std::uint32_t U32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;  // pcapng written little-endian, read on a little-endian machine
}

constexpr std::uint32_t kEnhancedPacketBlock = 6;

}  // namespace

ToolbarSide::ToolbarSide(const std::string& toExtcap, const std::string& fromExtcap) {
    from_ = ::open(fromExtcap.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while ((to_ = ::open(toExtcap.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ToolbarSide::~ToolbarSide() {
    CloseToExtcap();
    if (from_ >= 0) ::close(from_);
}

bool ToolbarSide::Send(ToolbarControl control, const std::string& payload) {
    const std::string message =
        EncodeControlMessage(static_cast<std::uint8_t>(control), ControlCommand::Set, payload);
    return ::write(to_, message.data(), message.size()) == static_cast<ssize_t>(message.size());
}

void ToolbarSide::CloseToExtcap() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
}

bool ToolbarSide::WaitFor(ControlCommand command, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        for (; seen_ < got_.size(); ++seen_) {
            if (got_[seen_].command == static_cast<std::uint8_t>(command) &&
                got_[seen_].payload.find(text) != std::string::npos) {
                ++seen_;
                return true;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd waiting{from_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(from_, chunk, sizeof chunk);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no writer yet, or gone
            continue;
        }
        reader_.Feed(chunk, static_cast<std::size_t>(n));
        while (auto message = reader_.Next()) got_.push_back(*message);
    }
}

FifoReader::FifoReader(const std::string& path) {
    // Opened without waiting for the writer, so that an extcap that fails
    // before it opens the fifo holds nothing up.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
}

FifoReader::~FifoReader() {
    closing_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void FifoReader::Run() {
    const auto deadline = std::chrono::steady_clock::now() + 4 * kPatience;
    while (fd_ >= 0 && !closing_ && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EAGAIN) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if (n <= 0) {
            ended_ = true;  // the writer closed it
            return;
        }
        bytes_.append(chunk, static_cast<std::size_t>(n));
        while (parsed_ + 8 <= bytes_.size() && parsed_ + U32(bytes_, parsed_ + 4) <= bytes_.size()) {
            if (U32(bytes_, parsed_) == kEnhancedPacketBlock) ++packets_;
            parsed_ += U32(bytes_, parsed_ + 4);
        }
    }
}

bool FifoReader::WaitForPackets(std::size_t count) {
    return WaitUntil(mutex_, [&] { return packets_ >= count; });
}

bool FifoReader::WaitForHeader() {
    return WaitUntil(mutex_, [&] { return !bytes_.empty(); });
}

void FifoReader::Close() {
    closing_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool FifoReader::WaitForEnd(std::string* bytes) {
    const bool ended = WaitUntil(mutex_, [&] { return ended_; });
    std::lock_guard<std::mutex> lock(mutex_);
    *bytes = bytes_;
    return ended;
}

}  // namespace tamsel::tools::test

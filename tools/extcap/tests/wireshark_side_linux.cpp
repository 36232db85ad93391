// Linux: the pipes are fifos, which the test makes as Wireshark does and
// opens without waiting for the extcap.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "wireshark_side.h"

namespace tamsel::tools::test {

std::string PipePath(const TempDir& dir, const std::string& name) {
    const std::string path = dir.File(name);
    // Also fails if the name already exists in dir; callers see the empty path.
    if (::mkfifo(path.c_str(), 0600) != 0) return "";
    return path;
}

struct ToolbarSide::Ends {
    int to = -1, from = -1;
};

ToolbarSide::ToolbarSide(const std::string& toExtcap, const std::string& fromExtcap) : ends_(new Ends) {
    // Opened first: a non-blocking open for reading succeeds without a writer, and gives the
    // extcap a reader to find when it opens its end.
    ends_->from = ::open(fromExtcap.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // ENXIO means that nobody has the fifo open for reading yet, so it is tried again. Any other
    // error ends the loop at once and leaves open_ false.
    while ((ends_->to = ::open(toExtcap.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    open_ = ends_->from >= 0 && ends_->to >= 0;
}

ToolbarSide::~ToolbarSide() {
    CloseToExtcap();
    if (ends_->from >= 0) ::close(ends_->from);
}

bool ToolbarSide::WriteToExtcap(const std::string& message) {
    // A partly written message counts as a failure, as does a full pipe, since the end is
    // non-blocking.
    return ::write(ends_->to, message.data(), message.size()) == static_cast<ssize_t>(message.size());
}

void ToolbarSide::CloseToExtcap() {
    if (ends_->to >= 0) ::close(ends_->to);
    // Marks the end as closed, so that the destructor can call this again after a test has.
    ends_->to = -1;
}

long ToolbarSide::ReadFromExtcap(char* bytes, std::size_t size) {
    pollfd waiting{ends_->from, POLLIN, 0};
    // The 100 ms limit brings WaitFor back to its deadline check when nothing comes.
    if (::poll(&waiting, 1, 100) <= 0) return 0;
    const ssize_t n = ::read(ends_->from, bytes, size);
    if (n <= 0) {
        // Once the writer has gone, poll returns at once and read gives 0, so without this pause
        // WaitFor would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no writer yet, or gone
        return 0;
    }
    return static_cast<long>(n);
}

struct FifoReader::Ends {
    int fd = -1;
};

FifoReader::FifoReader(const std::string& path) : ends_(new Ends) {
    // Opened without waiting for the writer, so that an extcap that fails
    // before it opens the fifo holds nothing up.
    ends_->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Started after the open, because Run uses the descriptor from its first step.
    thread_ = std::thread([this] { Run(); });
}

FifoReader::~FifoReader() { Close(); }

void FifoReader::Run() {
    // Four times kPatience, 120 seconds, so the thread outlasts a single wait by the test.
    const auto deadline = std::chrono::steady_clock::now() + 4 * kPatience;
    while (ends_->fd >= 0 && !closing_ && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{ends_->fd, POLLIN, 0};
        // Linux reports no hang-up until a writer has come and gone, so before that this times out
        // and never reaches the read, where 0 bytes would be taken for the end. The 50 ms also
        // bound how long Close waits for the thread.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::read(ends_->fd, chunk, sizeof chunk);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;  // the writer closed it
            return;
        }
        Arrived(chunk, static_cast<std::size_t>(n));
    }
}

void FifoReader::Close() {
    closing_ = true;
    // Joined before the descriptor is closed, since Run may still be polling it. The checks here
    // and below let the destructor repeat a Close the test has made.
    if (thread_.joinable()) thread_.join();
    if (ends_->fd >= 0) ::close(ends_->fd);
    ends_->fd = -1;
}

}  // namespace tamsel::tools::test

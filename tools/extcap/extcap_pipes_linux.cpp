// Linux: Wireshark's pipes are fifos.
#include "extcap/extcap_pipes.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tamsel::tools::extcap_pipes {

const std::size_t kWholeWriteBytes = PIPE_BUF;

int OpenCaptureFifo(const std::string& path, std::string* error, bool* stopped) {
    // No O_CREAT: the reader made the fifo, and a path that is not there is an
    // error rather than a file of our own.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *stopped = errno == EINTR;
        *error = "cannot open the fifo " + path + ": " + std::strerror(errno);
    }
    return fd;
}

void LetReaderGo(const std::string& path) {
    constexpr auto kLongestWait = std::chrono::seconds(5);
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    for (;;) {
        // Without a reader yet, a fifo refuses a writer that will not wait (ENXIO).
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int TryOpenControlIn(const std::string& path, bool* notYet, std::string* error) {
    // A fifo opened for reading without waiting: poll() tells nothing until a
    // writer has come, then data, then its end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    *notYet = false;
    if (fd < 0) *error = "cannot open the control pipe " + path + ": " + std::strerror(errno);
    return fd;
}

int TryOpenControlOut(const std::string& path, bool* notYet, std::string* error) {
    // Without a reader yet, a fifo refuses a writer that will not wait (ENXIO).
    // The pipe stays non-blocking: a message is dropped rather than wait for
    // a toolbar that does not read.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    *notYet = fd < 0 && errno == ENXIO;
    if (fd < 0 && !*notYet) *error = "cannot open the control pipe " + path + ": " + std::strerror(errno);
    return fd;
}

ReadOutcome ReadControl(int handle, int timeoutMs, std::string* bytes) {
    pollfd waiting{handle, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, timeoutMs);
    if (ready <= 0) return ReadOutcome::Idle;  // nothing yet, or a signal
    char chunk[4096];
    const ssize_t n = ::read(handle, chunk, sizeof chunk);
    if (n > 0) {
        bytes->append(chunk, static_cast<std::size_t>(n));
        return ReadOutcome::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return ReadOutcome::Idle;
    return ReadOutcome::Closed;
}

bool WriteControl(int handle, const std::string& message) {
    ssize_t n;
    do {
        n = ::write(handle, message.data(), message.size());
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(message.size());
}

void ClosePipe(int handle) {
    if (handle >= 0) ::close(handle);
}

}  // namespace tamsel::tools::extcap_pipes

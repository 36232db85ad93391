#include "output/output_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamsel::tools {

void OutputSink::Write(std::string_view bytes) {
    if (Failed()) return;
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushThreshold) Flush();
}

bool OutputSink::Flush() {
    std::size_t done = 0;
    while (!Failed() && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            readerGone_ = n < 0 && errno == EPIPE;
            error_ = n < 0 ? std::strerror(errno) : "write returned no progress";
        }
    }
    buffer_.clear();
    return !Failed();
}

}  // namespace tamsel::tools

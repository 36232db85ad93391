// Buffered output to a file descriptor. Draining never waits on output: the
// writers append to memory, and the monitor flushes when the ring is empty or
// the buffer is large.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::tools {

class OutputSink {
public:
    explicit OutputSink(int fd) : fd_(fd) {}
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    void Write(std::string_view bytes);
    // Writes out everything buffered. False once a write failed; then the
    // sink keeps failing and Error() says why.
    bool Flush();
    bool Failed() const { return !error_.empty(); }
    // True when the reader went away (a closed pipe): an end, not a fault.
    bool ReaderGone() const { return readerGone_; }
    const std::string& Error() const { return error_; }

private:
    static constexpr std::size_t kFlushThreshold = 1 << 20;
    int fd_;
    std::string buffer_;
    std::string error_;
    bool readerGone_ = false;
};

}  // namespace tamsel::tools

// The one-line progress shown on a terminal while a long capture runs, like
// dumpcap's packet count: redrawn in place about four times a second, and
// erased at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tamsel::tools {

class StatusLine {
public:
    // Draws on `fd` (standard error); the caller decides whether it should.
    explicit StatusLine(int fd);

    // Redraws when a quarter of a second has passed since the last time.
    void Show(std::uint64_t entries, std::uint64_t bufferBytes, std::uint64_t bufferCapacity,
              std::uint64_t overflowRuns, std::uint64_t timesFull);
    // Erases the line, if one is drawn.
    void Clear();

    // The line's text, without the redrawing.
    static std::string Text(std::uint64_t entries, double perSecond, std::uint64_t bufferBytes,
                            std::uint64_t bufferCapacity, std::uint64_t overflowRuns, std::uint64_t timesFull);

private:
    void Draw(const std::string& text);

    int fd_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_;
    std::uint64_t lastEntries_ = 0;
};

// "1.2M", "834k", "12"
std::string ShortCount(double value);

}  // namespace tamsel::tools

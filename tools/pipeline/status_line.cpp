#include "pipeline/status_line.h"

#include <fmt/format.h>

#include <algorithm>

#include "os/os.h"

namespace tamsel::tools {
namespace {

constexpr std::chrono::milliseconds kRedrawEvery{250};

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        os::WriteFailure ignored;
        const long n = os::WriteSome(fd, bytes.data() + done, bytes.size() - done, &ignored);
        if (n <= 0) return;  // a terminal that went away takes nothing more
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string ShortCount(double value) {
    if (value >= 1e9) return fmt::format("{:.1f}G", value / 1e9);
    if (value >= 1e6) return fmt::format("{:.1f}M", value / 1e6);
    if (value >= 1e4) return fmt::format("{:.0f}k", value / 1e3);
    return fmt::format("{:.0f}", value);
}

StatusLine::StatusLine(int fd) : fd_(fd), last_(std::chrono::steady_clock::now()) {}

std::string StatusLine::Text(std::uint64_t entries, double perSecond, std::uint64_t bufferBytes,
                             std::uint64_t bufferCapacity, std::uint64_t overflowRuns, std::uint64_t timesFull) {
    const double used = bufferCapacity > 0 ? 100.0 * static_cast<double>(bufferBytes) / static_cast<double>(bufferCapacity) : 0;
    std::string text = fmt::format("tamsel-monitor: {} records, {}/s, buffer {:.0f}% of {} MiB, {} overflow run{}",
                                   entries, ShortCount(perSecond), used, bufferCapacity >> 20, overflowRuns,
                                   overflowRuns == 1 ? "" : "s");
    if (timesFull > 0) text += fmt::format(", buffer full {}x", timesFull);
    return text;
}

void StatusLine::Show(std::uint64_t entries, std::uint64_t bufferBytes, std::uint64_t bufferCapacity,
                      std::uint64_t overflowRuns, std::uint64_t timesFull) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kRedrawEvery) return;
    const double seconds = std::chrono::duration<double>(now - last_).count();
    const double perSecond = static_cast<double>(entries - lastEntries_) / seconds;
    last_ = now;
    lastEntries_ = entries;
    Draw(Text(entries, perSecond, bufferBytes, bufferCapacity, overflowRuns, timesFull));
}

void StatusLine::Draw(const std::string& text) {
    // One line that never wraps, or the next redraw could not cover it.
    const auto width = static_cast<std::size_t>(std::max(os::TerminalColumns(fd_), 2));
    std::string line = "\r";
    line.append(text, 0, std::min(text.size(), width - 1));
    line += "\x1b[K";
    WriteAll(fd_, line);
    drawn_ = true;
}

void StatusLine::Clear() {
    if (!drawn_) return;
    WriteAll(fd_, "\r\x1b[K");
    drawn_ = false;
}

}  // namespace tamsel::tools

#include "output/output_sink.h"

#include <cstring>

#include "os/os.h"

namespace tamsel::tools {

OutputSink::OutputSink(int fd) : fd_(fd) {
    buffer_.reserve(kFlushThreshold + (1 << 16));
    units_.reserve(kMaxUnits);
}

void OutputSink::EndUnitOf(std::uint32_t records) {
    if (Failed()) {
        buffer_.resize(unitStart_);
        return;
    }
    units_.push_back(Unit{static_cast<std::uint32_t>(buffer_.size()), records});
    unitStart_ = buffer_.size();
    if (buffer_.size() >= kFlushThreshold || units_.size() == kMaxUnits) Flush();
}

void OutputSink::Write(std::string_view bytes, bool record) {
    buffer_.append(bytes.data(), bytes.data() + bytes.size());
    EndUnit(record);
}

// The units wholly inside the first `bytes` of the buffer.
void OutputSink::CountWritten(std::size_t bytes) {
    for (const Unit& unit : units_) {
        if (unit.end > bytes) break;
        recordsKept_ += unit.records;
    }
}

void OutputSink::CutBackTo(std::size_t wholeBytes, std::size_t writtenBytes) {
    if (writtenBytes == wholeBytes) return;
    if (!os::IsRegularFile(fd_)) return;  // a pipe or device keeps what it got
    std::string error;
    if (os::CutOffLast(fd_, writtenBytes - wholeBytes, &error)) {
        cutNote_ = "cut at the last whole record";
    } else {
        cutNote_ = "could not cut the part-written record off: " + error;
    }
}

bool OutputSink::RewriteStart(std::string_view bytes) {
    if (!Flush() || !os::IsRegularFile(fd_)) return false;
    os::WriteFailure failure;
    if (os::WriteAt(fd_, 0, bytes.data(), bytes.size(), &failure)) return true;
    error_ = failure.error;
    return false;
}

bool OutputSink::Flush() {
    const std::size_t size = unitStart_;  // only whole units go out
    std::size_t done = 0;
    while (!Failed() && done < size) {
        os::WriteFailure failure;
        const long n = os::WriteSome(fd_, buffer_.data() + done, size - done, &failure);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            readerGone_ = failure.readerGone;
            error_ = failure.error;
        }
    }
    CountWritten(done);
    if (Failed()) {
        std::size_t whole = 0;
        for (const Unit& unit : units_) {
            if (unit.end > done) break;
            whole = unit.end;
        }
        CutBackTo(whole, done);
        buffer_.clear();
    } else {
        // Keep a unit still being laid out (none when called between units).
        const std::size_t open = buffer_.size() - size;
        if (open > 0) std::memmove(buffer_.data(), buffer_.data() + size, open);
        buffer_.resize(open);
    }
    units_.clear();
    unitStart_ = 0;
    return !Failed();
}

}  // namespace tamsel::tools

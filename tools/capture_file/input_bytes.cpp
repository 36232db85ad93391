#include "capture_file/input_bytes.h"

#include <algorithm>
#include <cstring>

#include "os/os.h"

namespace tamsel::tools {

InputBytes::InputBytes(int fd) : fd_(fd), buffer_(std::size_t{1} << 20) {}

bool InputBytes::Fill() {
    if (start_ < end_) return true;
    if (atEnd_ || Failed()) return false;
    const long n = os::ReadSome(fd_, buffer_.data(), buffer_.size(), &error_);
    if (n <= 0) {
        atEnd_ = true;
        return false;
    }
    start_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
}

std::size_t InputBytes::Read(void* out, std::size_t size) {
    auto* to = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < size && Fill()) {
        const std::size_t n = std::min(size - done, end_ - start_);
        std::memcpy(to + done, buffer_.data() + start_, n);
        start_ += n;
        done += n;
    }
    offset_ += done;
    return done;
}

bool InputBytes::ReadLine(std::string* line, bool* broken) {
    line->clear();
    *broken = false;
    bool any = false;
    while (Fill()) {
        any = true;
        const char* from = buffer_.data() + start_;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
        const std::size_t n = newline != nullptr ? static_cast<std::size_t>(newline - from) : end_ - start_;
        line->append(from, n);
        start_ += n;
        offset_ += n;
        if (newline != nullptr) {
            ++start_;
            ++offset_;
            *broken = true;
            return true;
        }
    }
    return any;
}

void InputBytes::Ensure(std::size_t size) {
    if (end_ - start_ >= size) return;
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    while (end_ < size && !atEnd_ && !Failed()) {
        const long n = os::ReadSome(fd_, buffer_.data() + end_, buffer_.size() - end_, &error_);
        if (n <= 0) {
            atEnd_ = true;
            break;
        }
        end_ += static_cast<std::size_t>(n);
    }
}

std::string InputBytes::Peek(std::size_t size) {
    Ensure(size);
    return std::string(buffer_.data() + start_, std::min(size, end_ - start_));
}

}  // namespace tamsel::tools

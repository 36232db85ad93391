// Buffered reading from a file or standard input, for captures read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::tools {

class InputBytes {
public:
    explicit InputBytes(int fd);
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;

    // Up to `size` bytes into `out`: all of them, or fewer at the end of the
    // input or after a read error (then Failed()).
    std::size_t Read(void* out, std::size_t size);
    // The next line without its line break; `broken` tells whether one ended
    // it (the last line of a file may lack it). False at the end of the input.
    bool ReadLine(std::string* line, bool* broken);
    // Up to `size` of the next bytes, without taking them (fewer at the end).
    std::string Peek(std::size_t size);
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    // Bytes taken so far.
    std::uint64_t Offset() const { return offset_; }

private:
    bool Fill();
    // At least `size` bytes in the buffer, or all that are left.
    void Ensure(std::size_t size);

    int fd_;
    std::vector<char> buffer_;
    std::size_t start_ = 0, end_ = 0;
    std::uint64_t offset_ = 0;
    bool atEnd_ = false;
    std::string error_;
};

}  // namespace tamsel::tools

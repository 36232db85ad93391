// Buffered output to a file descriptor. The writers append their forms to
// memory, one unit at a time: a record's line or block, or a piece of the
// file's header. The monitor's output thread flushes when it has nothing
// else to do or the buffer is large.
//
// Units go out whole: after a write error the output is cut back to the last
// whole unit (a regular file is truncated there), so a capture file that the
// disk could not take in full still ends at a record's end.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::tools {

class OutputSink {
public:
    explicit OutputSink(int fd);
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    // Where the writers lay out the unit they are writing; EndUnit() closes it.
    fmt::memory_buffer& Buffer() { return buffer_; }
    // `record`: the unit is one record's form, counted in RecordsKept().
    void EndUnit(bool record = true) { EndUnitOf(record ? 1 : 0); }
    // A unit that holds the forms of `records` records (a compressed block of them).
    void EndUnitOf(std::uint32_t records);
    // Appends one whole unit.
    void Write(std::string_view bytes, bool record = true);
    // Writes out everything buffered. False once a write failed; then the
    // sink keeps failing and Error() says why.
    bool Flush();
    bool Failed() const { return !error_.empty(); }
    // True when the reader went away (a closed pipe): an end, not a fault.
    bool ReaderGone() const { return readerGone_; }
    const std::string& Error() const { return error_; }
    // Records that reached the output whole (all of them, until a failure).
    std::uint64_t RecordsKept() const { return recordsKept_; }
    // After a failure: what became of the part-written unit, if there was one
    // ("cut at the last whole record", or why it could not be cut).
    const std::string& CutNote() const { return cutNote_; }
    // Writes everything out, then lays `bytes` over the start of the output
    // (a header whose figures are known only at the end). Only a regular file
    // can be rewritten: false, and nothing done, for a pipe or after a failure.
    bool RewriteStart(std::string_view bytes);

private:
    struct Unit {
        std::uint32_t end;  // offset in buffer_ just behind the unit
        std::uint32_t records;
    };
    void CountWritten(std::size_t bytes);
    void CutBackTo(std::size_t wholeBytes, std::size_t writtenBytes);

    static constexpr std::size_t kFlushThreshold = 1 << 20;
    static constexpr std::size_t kMaxUnits = 1 << 16;
    int fd_;
    fmt::memory_buffer buffer_;
    std::vector<Unit> units_;
    std::size_t unitStart_ = 0;  // where the open unit began
    std::uint64_t recordsKept_ = 0;
    std::string error_;
    std::string cutNote_;
    bool readerGone_ = false;
};

}  // namespace tamsel::tools

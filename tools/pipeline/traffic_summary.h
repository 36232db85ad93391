// What the monitor saw, for the line it prints on standard error at exit.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "decoder/captured_record.h"

namespace tamsel::tools {

class TrafficSummary {
public:
    void CountRecord(const CapturedRecord& record);
    void CountOverflow() { ++overflowRuns_; }
    std::uint64_t Records() const { return records_; }
    std::uint64_t OverflowRuns() const { return overflowRuns_; }
    std::uint64_t Entries() const { return records_ + overflowRuns_; }
    std::string Line(double seconds) const;

private:
    std::array<std::uint64_t, 6> bySource_{};
    std::uint64_t records_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t overflowRuns_ = 0;
};

}  // namespace tamsel::tools

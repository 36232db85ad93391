#include "pipeline/traffic_summary.h"

#include <fmt/format.h>

namespace tamsel::tools {

void TrafficSummary::CountRecord(const CapturedRecord& record) {
    ++records_;
    bytes_ += record.length;
    ++bySource_[static_cast<std::size_t>(SourceOfType(record.type))];
}

std::string TrafficSummary::Line(double seconds) const {
    const double rate = seconds > 0 ? static_cast<double>(records_) / seconds : 0.0;
    return fmt::format(
        "{} records in {:.3f} s ({:.1f} records/s): XCP M->S {}, XCP S->M {}, CCP M->S {}, "
        "CCP S->M {}, comments {}, other {}; {} payload bytes; {} overflow run{}",
        records_, seconds, rate, bySource_[1], bySource_[0], bySource_[3], bySource_[4],
        bySource_[2], bySource_[5], bytes_, overflowRuns_, overflowRuns_ == 1 ? "" : "s");
}

}  // namespace tamsel::tools

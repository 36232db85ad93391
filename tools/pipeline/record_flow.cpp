#include "pipeline/record_flow.h"

namespace tamsel::tools {

RecordFlow::RecordFlow(RecordWriter& writer, std::uint32_t timeoutMs, const daq::DaqSettings& daqSettings,
                       TrafficSummary& summary, SessionStats* stats)
    : writer_(writer), summary_(summary), stats_(stats), decoder_(daqSettings), watch_(timeoutMs) {}

void RecordFlow::WriteUnanswered(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const UnansweredCommand& command = watch_.Due(i);
        writer_.Timeout(command);
        if (stats_ != nullptr) stats_->Unanswered(command);
    }
}

void RecordFlow::Record(const CapturedRecord& record) {
    decoder_.Decode(record, &decoded_);
    WriteUnanswered(watch_.Observe(record, &decoded_));
    for (const std::string& note : decoder_.Notes()) writer_.Note(record, note);
    summary_.CountRecord(record);
    if (stats_ != nullptr) stats_->Record(record, decoded_);
    writer_.Record(record, decoded_);
}

void RecordFlow::Overflow(const CapturedRecord& marker) {
    WriteUnanswered(watch_.Observe(marker, nullptr));
    summary_.CountOverflow();
    if (stats_ != nullptr) stats_->Overflow(marker);
    writer_.Overflow(marker);
}

void RecordFlow::ExpireBefore(std::uint32_t now) { WriteUnanswered(watch_.Expire(now)); }

void RecordFlow::Finish(std::uint32_t stop) {
    WriteUnanswered(watch_.Expire(stop - kEndGraceMs));
    writer_.End(stop);
}

}  // namespace tamsel::tools

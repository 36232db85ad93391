#include "pipeline/record_flow.h"

#include "pipeline/a2l_files.h"

namespace tamsel::tools {

RecordFlow::RecordFlow(RecordWriter& writer, std::uint32_t timeoutMs, const DecodingSettings& decoding,
                       TrafficSummary& summary, SessionStats* stats)
    : writer_(writer),
      summary_(summary),
      stats_(stats),
      saveA2lPath_(decoding.saveA2lPath),
      a2l_(decoding.a2l),
      decoder_(decoding.daq, decoding.a2l),
      watch_(timeoutMs) {}

void RecordFlow::WriteUnanswered(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const UnansweredCommand& command = watch_.Due(i);
        writer_.Timeout(command);
        if (stats_ != nullptr) stats_->Unanswered(command);
    }
}

void RecordFlow::DecodeDaqBy(const daq::DaqSettings& daq) { decoder_ = Decoder(daq, a2l_); }

void RecordFlow::Record(const CapturedRecord& record) {
    decoder_.Decode(record, &decoded_);
    WriteUnanswered(watch_.Observe(record, &decoded_));
    for (const std::string& note : decoder_.Notes()) writer_.Note(record, note);
    if (decoder_.UploadedA2lJustCompleted() && !saveA2lPath_.empty()) SaveUploadedA2l(record);
    summary_.CountRecord(record);
    if (stats_ != nullptr) stats_->Record(record, decoded_);
    writer_.Record(record, decoded_);
}

void RecordFlow::SaveUploadedA2l(const CapturedRecord& record) {
    std::string error;
    if (SaveA2l(saveA2lPath_, *decoder_.UploadedA2l(), &error)) {
        writer_.Note(record, "A2L: the uploaded one saved to " + saveA2lPath_ + " (--save-a2l)");
    } else {
        writer_.Note(record, "A2L: the uploaded one cannot be saved to " + saveA2lPath_ + " (--save-a2l): " + error);
    }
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

#include "pipeline/output_loop.h"

#include <algorithm>

#include "os/os.h"

namespace tamsel::tools {
namespace {

// The output thread naps when the buffer is empty, longer each time up to
// OutputSettings::longestNapNs (by default 50 ms: an idle monitor wakes this
// thread only 20 times a second); the drain keeps taking meanwhile, so a nap
// costs buffer space only.
constexpr long kFirstNapNs = 50000;
// The status line and the clock are looked at once in this many entries.
constexpr std::uint64_t kEntriesPerLook = 1024;
// While nothing comes, a command's time runs out only this much after its
// deadline: its answer may still be in the ring, not yet taken.
constexpr std::uint32_t kIdleGraceMs = 100;
// At the end, records up to the stop are all taken; what is left is the
// monitor's reading of the switch-on tick, which may be a tick early.
constexpr std::uint32_t kEndGraceMs = 2;

}  // namespace

OutputLoop::OutputLoop(CaptureBuffer& buffer, Drain& drain, RecordWriter& writer, OutputSink& sink,
                       const OutputSettings& settings, TrafficSummary& summary, SessionStats* stats,
                       StatusLine* status)
    : buffer_(buffer),
      drain_(drain),
      writer_(writer),
      sink_(sink),
      settings_(settings),
      summary_(summary),
      stats_(stats),
      status_(status),
      decoder_(settings.daq),
      watch_(settings.timeoutMs) {
    record_.bytes.reserve(CaptureBuffer::kMaxStored);
}

void OutputLoop::WriteUnanswered(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const UnansweredCommand& command = watch_.Due(i);
        writer_.Timeout(command);
        if (stats_ != nullptr) stats_->Unanswered(command);
    }
}

void OutputLoop::WriteEntry(const Entry& entry) {
    if (entry.header.marker == kRestartMarker) {
        // The library counts from the new switch-on; the records' clock goes on.
        settings_.timestampBase = settings_.clockZeroTick - entry.header.timestamp;
        return;
    }
    record_.sequence = ++sequence_;
    record_.timestamp = entry.header.timestamp - settings_.timestampBase;
    record_.overflowMarker = entry.header.marker != 0;
    if (record_.overflowMarker) {
        record_.type = 0;
        record_.length = 0;
        record_.bytes.clear();
        WriteUnanswered(watch_.Observe(record_, nullptr));
        summary_.CountOverflow();
        if (stats_ != nullptr) stats_->Overflow(record_);
        writer_.Overflow(record_);
        return;
    }
    record_.type = entry.header.type;
    record_.length = entry.header.length;
    record_.bytes.assign(entry.payload, entry.payload + entry.stored);
    decoder_.Decode(record_, &decoded_);
    WriteUnanswered(watch_.Observe(record_, &decoded_));
    for (const std::string& note : decoder_.Notes()) writer_.Note(record_, note);
    summary_.CountRecord(record_);
    if (stats_ != nullptr) stats_->Record(record_, decoded_);
    writer_.Record(record_, decoded_);
}

void OutputLoop::ShowStatus() {
    if (status_ != nullptr) {
        status_->Show(summary_.Entries(), buffer_.BytesInUse(), buffer_.Capacity(), summary_.OverflowRuns(),
                      drain_.TimesFull());
    }
}

OutputEnd OutputLoop::Run() {
    const auto failed = [&] {
        drain_.Abandon();
        return sink_.ReaderGone() ? OutputEnd::OutputClosed : OutputEnd::OutputFailed;
    };
    long nap = 0;
    os::Napper napper;
    Entry entry;
    while (true) {
        if (buffer_.Peek(&entry)) {
            WriteEntry(entry);
            buffer_.Pop();
            if (sink_.Failed()) return failed();
            if (sequence_ % kEntriesPerLook == 0) {
                ShowStatus();
                if (settings_.flushOften && !sink_.Flush()) return failed();
            }
            nap = 0;
            continue;
        }
        // Nothing waiting. The drain publishes its last entry before it says
        // it has finished, so one more look settles it.
        if (drain_.Finished()) {
            if (buffer_.Peek(&entry)) continue;
            break;
        }
        if (!sink_.Flush()) return failed();
        WriteUnanswered(watch_.Expire(os::TickNow() - settings_.clockZeroTick - kIdleGraceMs));
        ShowStatus();
        nap = nap == 0 ? std::min(kFirstNapNs, settings_.longestNapNs) : std::min(nap * 2, settings_.longestNapNs);
        napper.Nap(std::chrono::nanoseconds(nap));
    }
    WriteUnanswered(watch_.Expire(drain_.EndTick() - settings_.clockZeroTick - kEndGraceMs));
    if (!sink_.Flush()) return failed();
    return OutputEnd::Done;
}

}  // namespace tamsel::tools

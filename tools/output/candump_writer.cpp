// SocketCAN's candump log, as candump -l writes it and canplayer, python-can
// and Wireshark read it: "(seconds since 1970) can0 ID#DATA", with ## and a
// flags digit for CAN FD frames. It carries no direction (the T or R that
// newer can-utils may append is what Wireshark refuses), and it has no
// header, so the times are wall-clock times: the switch-on's, plus the
// record's time from it. It has no place for comments, the decoder's notes,
// overflow markers or other traffic: those are counted in the summary.
#include <fmt/format.h>

#include "output/can_frames.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

class CandumpWriter final : public RecordWriter {
public:
    CandumpWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), session_(session) {}

    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        CanFrame frame;
        const CanFit fit = CanFrameOf(record, decoded.source, session_, &frame);
        if (fit != CanFit::Frame) return leftOut_.Count(record, decoded.source, fit);
        const std::int64_t ms = session_.switchOnUnixMs + RecordTimeMs(record.timestamp, session_.clock);
        const std::int64_t at = ms < 0 ? 0 : ms;
        fmt::memory_buffer& out = sink_.Buffer();
        fmt::format_to(fmt::appender(out), "({}.{:03}000) can0 ", at / 1000, at % 1000);
        if (frame.extended) {
            fmt::format_to(fmt::appender(out), "{:08X}", frame.id);
        } else {
            fmt::format_to(fmt::appender(out), "{:03X}", frame.id);
        }
        out.append(std::string_view(frame.fd ? "##0" : "#"));
        for (std::size_t i = 0; i < frame.length; ++i) fmt::format_to(fmt::appender(out), "{:02X}", frame.data[i]);
        out.push_back('\n');
        sink_.EndUnit();
    }

    void Overflow(const CapturedRecord& marker) override { leftOut_.Count(marker, Source::Other, CanFit::NoFrame); }

    void Note(const CapturedRecord& /*record*/, const std::string& /*note*/) override { leftOut_.CountNote(); }

    std::string LeftOut() const override { return leftOut_.Summary("candump", false); }

private:
    OutputSink& sink_;
    SessionInfo session_;
    CanLeftOut leftOut_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeCandumpWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<CandumpWriter>(sink, session);
}

}  // namespace tamsel::tools

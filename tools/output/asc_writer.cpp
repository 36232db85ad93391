// Vector's ASC text log, as CANalyzer, CANoe and python-can read it: a date
// line with the switch-on's local time, hexadecimal identifiers and data,
// timestamps in seconds from the switch-on, one line per CAN frame (CANFD
// lines for the frames above 8 bytes), Tx for the master's frames and Rx for
// the slave's. Comments, the decoder's notes, overflow markers, other traffic
// and packets too long for a frame become comment lines with their time.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "output/can_frames.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Mon Jan 04 09:29:43.495 am 2027", in local time and English whatever the locale.
std::string AscDate(std::int64_t unixMs) {
    const std::tm t = fmt::localtime(static_cast<std::time_t>(unixMs / 1000));
    const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    return fmt::format("{} {} {:02} {:02}:{:02}:{:02}.{:03} {} {}", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday,
                       hour12, t.tm_min, t.tm_sec, unixMs % 1000, t.tm_hour < 12 ? "am" : "pm", t.tm_year + 1900);
}

class AscWriter final : public RecordWriter {
public:
    AscWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), session_(session) {}

    void Begin() override {
        const std::string date = AscDate(session_.switchOnUnixMs);
        fmt::format_to(fmt::appender(sink_.Buffer()),
                       "date {}\nbase hex  timestamps absolute\ninternal events logged\n// version 9.0.0\n"
                       "// {}: CCP on 0x{:X},0x{:X}, XCP on 0x{:X},0x{:X}{}\nBegin Triggerblock {}\n"
                       "   0.000000 Start of measurement\n",
                       date, session_.application, session_.ccpMasterId, session_.ccpSlaveId,
                       session_.xcpCanMasterId, session_.xcpCanSlaveId,
                       session_.clock == Clock::RawTick ? "; times are raw ticks (s since system start)" : "", date);
        sink_.EndUnit(false);
    }

    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        CanFrame frame;
        const CanFit fit = CanFrameOf(record, decoded.source, session_, &frame);
        if (fit != CanFit::Frame) return Text(record, decoded.source, fit);
        fmt::memory_buffer& out = sink_.Buffer();
        const std::string id = fmt::format("{:X}{}", frame.id, frame.extended ? "x" : "");
        const char* direction = frame.tx ? "Tx" : "Rx";
        if (!frame.fd) {
            fmt::format_to(fmt::appender(out), "{} 1  {:<15} {:<4} d {:x}", Time(record.timestamp), id, direction,
                           frame.dlc);
            Data(out, frame);
            out.push_back('\n');
        } else {
            // Flags: bit 12, a CAN FD frame (EDL); no bit rate switch, no error state.
            fmt::format_to(fmt::appender(out), "{} CANFD   1 {:<4} {:>8}  {:>32} 0 0 {:x} {:>2}",
                           Time(record.timestamp), direction, id, "", frame.dlc, frame.length);
            Data(out, frame);
            fmt::format_to(fmt::appender(out), " {:>8} {:>4} {:>8X} {:>8} {:>8} {:>8} {:>8} {:>8}\n", 0, 0, 1u << 12,
                           0, 0, 0, 0, 0);
        }
        sink_.EndUnit();
    }

    void Overflow(const CapturedRecord& marker) override { Text(marker, Source::Other, CanFit::NoFrame); }

    void Note(const CapturedRecord& record, const std::string& note) override {
        leftOut_.CountNote();
        Comment(record.timestamp, CanLogNoteText(note, true), false);
    }

    void End(std::uint32_t /*stopTimestamp*/) override {
        sink_.Write("End TriggerBlock\n", false);
    }

    std::string LeftOut() const override { return leftOut_.Summary("ASC", true); }

private:
    // Seconds from the switch-on, as CAN logs count them; a record from
    // before it (capture was already on) shows at 0.
    std::string Time(std::uint32_t timestamp) const {
        const std::int64_t ms = RecordTimeMs(timestamp, session_.clock);
        return fmt::format("{:>11}", SecondsText(ms < 0 ? 0 : ms) + "000");
    }

    static void Data(fmt::memory_buffer& out, const CanFrame& frame) {
        for (std::size_t i = 0; i < frame.length; ++i) fmt::format_to(fmt::appender(out), " {:02X}", frame.data[i]);
    }

    void Text(const CapturedRecord& record, Source source, CanFit fit) {
        leftOut_.Count(record, source, fit);
        Comment(record.timestamp, CanLogText(record, source, session_.clock, true), true);
    }

    // `record`: the line stands for an entry of the capture (a note does not).
    void Comment(std::uint32_t timestamp, const std::string& text, bool record) {
        fmt::format_to(fmt::appender(sink_.Buffer()), "// {} {}\n", Time(timestamp), text);
        sink_.EndUnit(record);
    }

    OutputSink& sink_;
    SessionInfo session_;
    CanLeftOut leftOut_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeAscWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<AscWriter>(sink, session);
}

}  // namespace tamsel::tools

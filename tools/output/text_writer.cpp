// One line per record, for a person at a terminal:
//   time  source  decoded summary  length  bytes
#include <fmt/format.h>

#include "decoder/text_forms.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

constexpr std::size_t kShortPayloadBytes = 16;

const char* KindColour(const std::string& kind) {
    if (kind == "CMD") return "\x1b[36m";
    if (kind == "RES" || kind == "CRM") return "\x1b[32m";
    if (kind == "ERR") return "\x1b[1;31m";
    if (kind == "EV") return "\x1b[33m";
    if (kind == "SERV") return "\x1b[35m";
    if (kind == "DAQ" || kind == "STIM") return "\x1b[2m";
    if (kind == "COMMENT") return "\x1b[1m";
    return "";
}
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kAlarm = "\x1b[1;97;41m";

class TextWriter final : public RecordWriter {
public:
    TextWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), session_(session) {}

    void Begin() override {
        if (session_.clock == Clock::RawTick) {
            sink_.Write("# times are raw ticks (seconds since system start), not time since "
                        "switch-on: capture was not switched on by this monitor\n");
        }
    }

    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        const bool comment = decoded.source == Source::Comment;
        std::string source = decoded.source == Source::Other ? fmt::format("type {}", record.type)
                                                             : SourceLabel(decoded.source);
        std::string line = fmt::format("{:>10}  {:<8}  ", Time(record), source);
        const char* colour = session_.colour ? KindColour(decoded.kind) : "";
        line += colour;
        if (comment) {
            line += decoded.Summary();
        } else {
            line += fmt::format("{:<40} {:>5}  {}", decoded.Summary(), record.length, Hex(record));
        }
        if (*colour != '\0') line += kReset;
        line += '\n';
        sink_.Write(line);
    }

    void Overflow(const CapturedRecord& marker) override {
        const std::string time = Time(marker);
        std::string line = fmt::format("{:>10}  ", time);
        if (session_.colour) line += kAlarm;
        line += fmt::format("!!!!!!!! OVERFLOW: records lost from {} s on !!!!!!!!", time);
        if (session_.colour) line += kReset;
        line += '\n';
        sink_.Write(line);
    }

private:
    std::string Time(const CapturedRecord& record) const {
        return SecondsText(RecordTimeMs(record.timestamp, session_.clock));
    }

    std::string Hex(const CapturedRecord& record) const {
        const std::size_t shown = session_.fullPayload
                                      ? record.bytes.size()
                                      : std::min(record.bytes.size(), kShortPayloadBytes);
        std::string hex;
        hex.reserve(shown * 3 + 24);
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) hex += ' ';
            hex += fmt::format("{:02X}", record.bytes[i]);
        }
        if (shown < record.length) {
            hex += fmt::format(" ... (+{} bytes{})", record.length - shown,
                               shown == record.bytes.size() ? " not taken" : "");
        }
        return hex;
    }

    OutputSink& sink_;
    SessionInfo session_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeTextWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<TextWriter>(sink, session);
}

}  // namespace tamsel::tools

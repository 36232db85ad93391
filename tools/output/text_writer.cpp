// One line per record, for a person at a terminal:
//   time  source  decoded summary  length  bytes
// Each line is laid out in place in the sink's buffer: nothing is allocated
// per record.
#include <fmt/format.h>

#include <algorithm>

#include "decoder/text_forms.h"
#include "output/daq_text.h"
#include "output/record_fields.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

constexpr std::size_t kShortPayloadBytes = 16;
// Room for a CCP answer with its command and latency,
// "CRM acknowledge ctr=17 (GET_CCP_VERSION) +12 ms", so that the columns after it
// stay in line through a session.
constexpr std::size_t kSummaryWidth = 48;
// A decoded DAQ or STIM line stops at this many columns unless --full: about
// as wide as a line with 16 payload bytes.
constexpr std::size_t kDaqLineWidth = 125;
// The signals of the memory a command moves, after its bytes.
constexpr std::size_t kMemorySignalsWidth = 80;

const char* KindColour(std::string_view kind) {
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
constexpr const char* kWarning = "\x1b[1;33m";

void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

void AppendSpaces(fmt::memory_buffer& out, std::size_t count) {
    const std::size_t at = out.size();
    out.resize(at + count);
    std::fill_n(out.data() + at, count, ' ');
}

// `text` right-aligned in `width` columns.
void AppendRight(fmt::memory_buffer& out, std::string_view text, std::size_t width) {
    if (text.size() < width) AppendSpaces(out, width - text.size());
    Append(out, text);
}

// "12.345" or "-0.020", right-aligned in 10 columns.
void AppendTime(fmt::memory_buffer& out, std::int64_t ms) {
    const std::uint64_t magnitude = static_cast<std::uint64_t>(ms < 0 ? -ms : ms);
    const fmt::format_int seconds(magnitude / 1000);
    char text[32];
    std::size_t n = 0;
    if (ms < 0) text[n++] = '-';
    std::copy(seconds.data(), seconds.data() + seconds.size(), text + n);
    n += seconds.size();
    const auto fraction = static_cast<unsigned>(magnitude % 1000);
    text[n++] = '.';
    text[n++] = static_cast<char>('0' + fraction / 100);
    text[n++] = static_cast<char>('0' + fraction / 10 % 10);
    text[n++] = static_cast<char>('0' + fraction % 10);
    AppendRight(out, std::string_view(text, n), 10);
}

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

class TextWriter final : public RecordWriter {
public:
    TextWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), session_(session) {}

    void Begin() override {
        if (session_.clock == Clock::RawTick) {
            sink_.Write("# times are raw ticks (seconds since system start), not time since "
                        "switch-on: capture was not switched on by this monitor\n",
                        false);
        } else if (session_.clock == Clock::SinceStart) {
            sink_.Write("# times count from this monitor's start: capture was already on, "
                        "switched on by another consumer\n",
                        false);
        }
    }

    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        fmt::memory_buffer& out = sink_.Buffer();
        const std::size_t lineStart = out.size();
        AppendTime(out, RecordTimeMs(record.timestamp, session_.clock));
        Append(out, "  ");
        AppendSource(out, decoded.source, record.type);
        const char* colour = session_.colour ? KindColour(decoded.kind) : "";
        Append(out, colour);
        const bool daqPacket = decoded.kind == "DAQ" || decoded.kind == "STIM";
        if (daqPacket && decoded.daq.list) {
            AppendDaq(out, decoded, out.size() - lineStart);
        } else if (decoded.source == Source::Comment) {
            decoded.AppendSummary(out);
        } else {
            summary_.clear();
            decoded.AppendSummary(summary_);
            // The A2L's name for the address a command gives.
            if (decoded.symbol) {
                Append(summary_, " (");
                Append(summary_, *decoded.symbol);
                Append(summary_, ")");
            }
            if (decoded.latencyMs) {
                const fmt::format_int latency(*decoded.latencyMs);
                Append(summary_, " +");
                Append(summary_, std::string_view(latency.data(), latency.size()));
                Append(summary_, " ms");
            }
            const std::string_view summary(summary_.data(), summary_.size());
            if (IsAscii(summary)) {
                Append(out, summary);
                if (summary.size() < kSummaryWidth) AppendSpaces(out, kSummaryWidth - summary.size());
            } else {
                // Text from the ECU: padded by what the terminal shows, not by bytes.
                fmt::format_to(fmt::appender(out), "{:<{}}", summary, kSummaryWidth);
            }
            out.push_back(' ');
            const fmt::format_int length(record.length);
            AppendRight(out, std::string_view(length.data(), length.size()), 5);
            Append(out, "  ");
            AppendHex(out, record);
            // The memory a command writes or its answer reads, as the A2L names it.
            if (!daqPacket && decoded.daq.hasSignals) AppendMemory(out, decoded);
            // What kept a DAQ packet from decoding, unless no layout was known at all.
            if (daqPacket && !decoded.daq.fault.empty() && decoded.daq.fault != "layout unknown") {
                Append(out, "  [");
                Append(out, decoded.daq.fault);
                Append(out, "]");
            }
        }
        if (*colour != '\0') Append(out, kReset);
        out.push_back('\n');
        sink_.EndUnit();
    }

    void Note(const CapturedRecord& record, const std::string& note) override {
        fmt::memory_buffer& out = sink_.Buffer();
        AppendTime(out, RecordTimeMs(record.timestamp, session_.clock));
        Append(out, "  note      ");
        if (session_.colour) Append(out, kWarning);
        Append(out, note);
        if (session_.colour) Append(out, kReset);
        out.push_back('\n');
        sink_.EndUnit(false);
    }

    void Overflow(const CapturedRecord& marker) override {
        fmt::memory_buffer& out = sink_.Buffer();
        const std::int64_t ms = RecordTimeMs(marker.timestamp, session_.clock);
        AppendTime(out, ms);
        Append(out, "  ");
        if (session_.colour) Append(out, kAlarm);
        Append(out, "!!!!!!!! OVERFLOW: records lost from ");
        Append(out, SecondsText(ms));
        Append(out, " s on !!!!!!!!");
        if (session_.colour) Append(out, kReset);
        out.push_back('\n');
        sink_.EndUnit();
    }

    void Timeout(const UnansweredCommand& command) override {
        fmt::memory_buffer& out = sink_.Buffer();
        AppendTime(out, RecordTimeMs(command.timestamp, session_.clock));
        Append(out, "  ");
        AppendSource(out, command.source, static_cast<std::uint8_t>(command.source));
        if (session_.colour) Append(out, kWarning);
        Append(out, "TIMEOUT ");
        Append(out, command.name);
        if (command.counter) fmt::format_to(fmt::appender(out), " ctr={}", *command.counter);
        Append(out, ": ");
        if (command.displaced) {
            fmt::format_to(fmt::appender(out), "no answer before {} later commands", AnswerWatch::kMostWaiting);
        } else {
            fmt::format_to(fmt::appender(out), "no answer within {} ms", command.timeoutMs);
        }
        Append(out, " (sent at ");
        Append(out, SecondsText(RecordTimeMs(command.sentAt, session_.clock)));
        Append(out, " s)");
        if (session_.colour) Append(out, kReset);
        out.push_back('\n');
        sink_.EndUnit();
    }

private:
    // " 0x20001100=1000 speed=17.5" for each signal while out stays within
    // `end` bytes (unless --full); how many were shown.
    std::size_t AppendSignals(fmt::memory_buffer& out, const daq::DaqFields& signals, std::size_t end) {
        std::size_t shown = 0;
        for (const daq::Signal& signal : signals) {
            piece_.clear();
            piece_.push_back(' ');
            AppendSignalKey(piece_, signal);
            piece_.push_back('=');
            if (signal.value.kind == daq::SignalValue::Kind::None) {
                piece_.push_back('?');
            } else {
                AppendSignalValue(piece_, signal.value);
            }
            if (!session_.fullPayload && out.size() + piece_.size() > end) break;
            out.append(piece_.data(), piece_.data() + piece_.size());
            ++shown;
        }
        return shown;
    }

    // "DAQ list 0 odt 0 t=123456 0x20001100=1000 0x20001104=17", the
    // entries cut at the line's width unless --full, then what is wrong.
    void AppendDaq(fmt::memory_buffer& out, const DecodedRecord& decoded, std::size_t column) {
        const std::size_t start = out.size();
        const daq::DaqFields& daq = decoded.daq;
        Append(out, decoded.kind);
        Append(out, " list ");
        AppendNumber(out, *daq.list);
        Append(out, " odt ");
        AppendNumber(out, *daq.odt);
        if (daq.timestamp) {
            Append(out, " t=");
            AppendNumber(out, *daq.timestamp);
        }
        // The line's width counts from its start, `column` before `start`.
        const std::size_t shown = AppendSignals(out, daq, start + kDaqLineWidth - std::min(column, kDaqLineWidth));
        if (shown < daq.signalCount) fmt::format_to(fmt::appender(out), " ... (+{} entries)", daq.signalCount - shown);
        if (!daq.fault.empty()) {
            Append(out, "  [");
            Append(out, daq.fault);
            Append(out, "]");
        }
    }

    // "  = counter=17 gain=2.5" after the bytes, cut after kMemorySignalsWidth
    // characters unless --full.
    void AppendMemory(fmt::memory_buffer& out, const DecodedRecord& decoded) {
        const std::size_t start = out.size();
        Append(out, "  =");
        const std::size_t shown = AppendSignals(out, decoded.daq, start + kMemorySignalsWidth);
        if (shown < decoded.daq.signalCount) {
            fmt::format_to(fmt::appender(out), " ... (+{} signals)", decoded.daq.signalCount - shown);
        }
    }

    template <typename Integer>
    static void AppendNumber(fmt::memory_buffer& out, Integer value) {
        const fmt::format_int text(value);
        out.append(text.data(), text.data() + text.size());
    }

    // "XCP M->S" or "type 9", padded to 8 columns, then two spaces.
    static void AppendSource(fmt::memory_buffer& out, Source source, std::uint8_t type) {
        const std::size_t start = out.size();
        if (source == Source::Other) {
            fmt::format_to(fmt::appender(out), "type {}", type);
        } else {
            Append(out, SourceLabel(source));
        }
        const std::size_t width = out.size() - start;
        AppendSpaces(out, (width < 8 ? 8 - width : 0) + 2);
    }

    void AppendHex(fmt::memory_buffer& out, const CapturedRecord& record) const {
        static const char digits[] = "0123456789ABCDEF";
        const std::size_t shown = session_.fullPayload ? record.bytes.size()
                                                       : std::min(record.bytes.size(), kShortPayloadBytes);
        const std::size_t start = out.size();
        out.resize(start + (shown == 0 ? 0 : shown * 3 - 1));
        char* p = out.data() + start;
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) *p++ = ' ';
            *p++ = digits[record.bytes[i] >> 4];
            *p++ = digits[record.bytes[i] & 0x0F];
        }
        if (shown < record.length) {
            fmt::format_to(fmt::appender(out), " ... (+{} bytes{})", record.length - shown,
                           shown == record.bytes.size() ? " not taken" : "");
        }
    }

    OutputSink& sink_;
    SessionInfo session_;
    fmt::memory_buffer summary_;
    fmt::memory_buffer piece_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeTextWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<TextWriter>(sink, session);
}

}  // namespace tamsel::tools

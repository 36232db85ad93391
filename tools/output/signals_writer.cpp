// --format signals: the values of DAQ and STIM packets over time, as one
// tidy CSV table (RFC 4180, as the csv format): one row per signal of each
// decoded packet, with the host's and the ECU's time of it, so that pandas
// or a spreadsheet opens it as it is, and a pivot on `signal` makes a column
// of each. Every other record gives no row; the decoder's notes go to the
// side (the monitor's standard error).
//
//   time_ms,daq_time_s,daq_timestamp,signal,value,unit,source,daq_list,odt,seq
//   444,0.000011,11,0x20001100,0,,xcp_s2m,0,0,57
#include "output/daq_text.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

constexpr std::string_view kHeader =
    "time_ms,daq_time_s,daq_timestamp,signal,value,unit,source,daq_list,odt,seq\r\n";

void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

template <typename Integer>
void AppendInteger(fmt::memory_buffer& out, Integer value) {
    const fmt::format_int text(value);
    out.append(text.data(), text.data() + text.size());
}

// A field quoted when it holds a comma, a quote or a line break.
void AppendField(fmt::memory_buffer& out, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return Append(out, value);
    out.push_back('"');
    for (const char c : value) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

class SignalsWriter final : public RecordWriter {
public:
    SignalsWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), session_(session) {}

    void Begin() override { sink_.Write(kHeader, false); }

    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        const daq::DaqFields& daq = decoded.daq;
        // Only a decoded DAQ or STIM packet has a list: the memory that a
        // command moves has signals too (with an A2L), but is no value over time.
        if (!daq.hasSignals || !daq.list) return sink_.EndUnit();
        fmt::memory_buffer& out = sink_.Buffer();
        // What every row of the packet shares, after the signal's own fields.
        row_.clear();
        row_.push_back(',');
        Append(row_, SourceField(decoded.source));
        row_.push_back(',');
        AppendInteger(row_, *daq.list);
        row_.push_back(',');
        AppendInteger(row_, *daq.odt);
        row_.push_back(',');
        AppendInteger(row_, record.sequence);
        Append(row_, "\r\n");
        for (const daq::Signal& signal : daq) {
            AppendInteger(out, RecordTimeMs(record.timestamp, session_.clock));
            out.push_back(',');
            if (daq.cycleSeconds) fmt::format_to(fmt::appender(out), "{}", *daq.cycleSeconds);
            out.push_back(',');
            if (daq.cycleTimestamp) AppendInteger(out, *daq.cycleTimestamp);
            out.push_back(',');
            key_.clear();
            AppendSignalKey(key_, signal);
            AppendField(out, std::string_view(key_.data(), key_.size()));
            out.push_back(',');
            AppendSignalValue(out, signal.value);
            out.push_back(',');
            if (signal.unit) AppendField(out, *signal.unit);
            out.append(row_.data(), row_.data() + row_.size());
        }
        sink_.EndUnit();
    }

    void Overflow(const CapturedRecord& /*marker*/) override { sink_.EndUnit(); }

    void Note(const CapturedRecord& /*record*/, const std::string& note) override {
        if (session_.sideNote) session_.sideNote(note);
    }

private:
    OutputSink& sink_;
    SessionInfo session_;
    fmt::memory_buffer row_;
    fmt::memory_buffer key_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeSignalsWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<SignalsWriter>(sink, session);
}

}  // namespace tamsel::tools

#include "output/record_writer.h"

#include <fmt/format.h>

#include <cstdlib>

namespace tamsel::tools {

std::unique_ptr<RecordWriter> MakeWriter(OutputFormat format, OutputSink& sink,
                                         const SessionInfo& session) {
    switch (format) {
        case OutputFormat::Text: return MakeTextWriter(sink, session);
        case OutputFormat::Jsonl: return MakeJsonlWriter(sink, session);
        case OutputFormat::Csv: return MakeCsvWriter(sink, session);
        case OutputFormat::Pcapng: return MakePcapngWriter(sink, session);
        case OutputFormat::Signals: return MakeSignalsWriter(sink, session);
    }
    return nullptr;
}

const char* SourceLabel(Source source) {
    switch (source) {
        case Source::XcpFromSlave: return "XCP S->M";
        case Source::XcpFromMaster: return "XCP M->S";
        case Source::Comment: return "comment";
        case Source::CcpFromMaster: return "CCP M->S";
        case Source::CcpFromSlave: return "CCP S->M";
        case Source::Other: return "other";
    }
    return "other";
}

const char* SourceField(Source source) {
    switch (source) {
        case Source::XcpFromSlave: return "xcp_s2m";
        case Source::XcpFromMaster: return "xcp_m2s";
        case Source::Comment: return "comment";
        case Source::CcpFromMaster: return "ccp_m2s";
        case Source::CcpFromSlave: return "ccp_s2m";
        case Source::Other: return "other";
    }
    return "other";
}

std::string SecondsText(std::int64_t ms) {
    const char* sign = ms < 0 ? "-" : "";
    const std::uint64_t magnitude = static_cast<std::uint64_t>(ms < 0 ? -ms : ms);
    return fmt::format("{}{}.{:03}", sign, magnitude / 1000, magnitude % 1000);
}

}  // namespace tamsel::tools

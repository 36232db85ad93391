#include "pipeline/session_stats.h"

#include <fmt/format.h>

#include <iterator>

#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

// A flood of overload events lists this many; the rest are counted.
constexpr std::size_t kMostMoments = 1000;

// The smallest latency that `share` of the answers do not exceed (nearest rank).
std::int64_t Percentile(const std::map<std::int64_t, std::uint64_t>& latencies, std::uint64_t total, double share) {
    auto rank = static_cast<std::uint64_t>(share * static_cast<double>(total) + 0.999999);
    if (rank == 0) rank = 1;
    std::uint64_t seen = 0;
    for (const auto& [ms, count] : latencies) {
        seen += count;
        if (seen >= rank) return ms;
    }
    return latencies.rbegin()->first;
}

const char* ProtocolOf(Source source) {
    return source == Source::CcpFromMaster || source == Source::CcpFromSlave ? "CCP" : "XCP";
}

}  // namespace

SessionStats::CommandFigures& SessionStats::FiguresOf(const char* protocol, const std::string& name) {
    key_.assign(protocol);
    key_ += ' ';
    key_ += name;
    auto found = commands_.find(key_);
    if (found == commands_.end()) found = commands_.emplace(key_, CommandFigures{}).first;
    return found->second;
}

void SessionStats::Note(std::uint32_t timestamp, const char* what) {
    if (moments_.size() < kMostMoments) {
        moments_.push_back(Moment{timestamp, what});
    } else {
        ++momentsLeftOut_;
    }
}

void SessionStats::CountDaq(const CapturedRecord& record, const DecodedRecord& decoded) {
    const daq::DaqFields& daq = decoded.daq;
    if (daq.overloadedLists != nullptr) {
        for (const daq::ListId& id : *daq.overloadedLists) ++lists_[id].overloads;
    }
    if (!daq.listId) {
        const std::size_t which = decoded.source == Source::CcpFromSlave ? 2 : decoded.kind == "STIM" ? 1 : 0;
        if (daq.unknownPid) ++undecoded_[which].unknownPid;
        if (daq.layoutUnknown) ++undecoded_[which].layoutUnknown;
        return;
    }
    ListFigures& list = lists_[*daq.listId];
    if (daq.cycleComplete) ++list.samples;
    if (daq.cycleIncomplete) ++list.incomplete;
    if (daq.lengthWrong) ++list.lengthWrong;
    if (daq.timestampBack) ++list.timestampBack;
    if (daq.overload) ++list.overloads;
    if (daq.cycleStart) {
        if (list.starts++ == 0) list.firstStartMs = record.timestamp;
        list.lastStartMs = record.timestamp;
        if (daq.ecuTicks) {
            const double ecu = daq.ecuSeconds ? *daq.ecuSeconds : static_cast<double>(*daq.ecuTicks);
            if (list.ecuStarts++ == 0) list.firstStartEcu = ecu;
            list.lastStartEcu = ecu;
            list.ecuInSeconds = daq.ecuSeconds.has_value();
        }
    }
    if (daq.timestamp) {
        list.lastEcu = daq.timeSeconds ? fmt::format("{:.6f}", *daq.timeSeconds) : fmt::format("{} t", *daq.timestamp);
        if (list.firstEcu.empty()) list.firstEcu = list.lastEcu;
    }
}

void SessionStats::Record(const CapturedRecord& record, const DecodedRecord& decoded) {
    const std::string_view kind = decoded.kind;
    if (kind == "DAQ" || kind == "STIM") {
        const std::size_t which = decoded.source == Source::CcpFromSlave ? 2 : kind == "STIM" ? 1 : 0;
        PacketFigures& figures = packets_[which][static_cast<std::uint8_t>(*decoded.pid)];
        if (figures.count++ == 0) figures.first = record.timestamp;
        figures.last = record.timestamp;
        CountDaq(record, decoded);
        return;
    }
    if (decoded.daq.overloadedLists != nullptr) CountDaq(record, decoded);
    if (kind == "CMD") {
        CommandFigures& figures = FiguresOf(ProtocolOf(decoded.source), decoded.name);
        ++figures.sent;
        if (decoded.overlapped) ++figures.overlapped;
        return;
    }
    if ((kind == "RES" || kind == "ERR" || kind == "CRM") && !decoded.answers.empty()) {
        CommandFigures& figures = FiguresOf(ProtocolOf(decoded.source), decoded.answers);
        const bool error = kind == "ERR" || (kind == "CRM" && decoded.code != 0);
        if (error) ++figures.errors[decoded.name];
        if (decoded.latencyMs) ++figures.latencies[*decoded.latencyMs];
        return;
    }
    if (kind == "EV" && decoded.source == Source::XcpFromSlave &&
        (decoded.name == "EV_DAQ_OVERLOAD" || decoded.name == "EV_SESSION_TERMINATED")) {
        Note(record.timestamp, decoded.name == "EV_DAQ_OVERLOAD" ? "EV_DAQ_OVERLOAD" : "EV_SESSION_TERMINATED");
    }
}

void SessionStats::Overflow(const CapturedRecord& marker) { Note(marker.timestamp, "overflow run"); }

void SessionStats::Unanswered(const UnansweredCommand& command) {
    ++FiguresOf(ProtocolOf(command.source), command.name).unanswered;
}

// One row per list: whole and incomplete cycles, the losses found, the rate
// of cycles by the host's time and by the ECU's, and the ECU's first and last
// time as sent ("t" after ticks of an unknown unit).
void SessionStats::DaqListsTable(std::string& out) const {
    auto line = std::back_inserter(out);
    fmt::format_to(line, "DAQ lists:\n");
    bool any = false;
    for (const auto& undecoded : undecoded_) any = any || undecoded.unknownPid + undecoded.layoutUnknown > 0;
    if (lists_.empty() && !any) {
        fmt::format_to(line, "  none\n");
        return;
    }
    const auto rate = [](std::uint64_t starts, double span) {
        return starts > 1 && span > 0 ? fmt::format("{:.1f}", static_cast<double>(starts - 1) / span) : std::string("-");
    };
    if (!lists_.empty()) {
        fmt::format_to(line, "  {:<13} {:>8} {:>10} {:>6} {:>7} {:>9} {:>10} {:>10} {:>14} {:>14}\n", "list",
                       "samples", "incomplete", "length", "ts back", "overloads", "host /s", "ECU /s", "first ECU s",
                       "last ECU s");
    }
    for (const auto& [id, figures] : lists_) {
        const std::string name = fmt::format("{} {} {}", id.ccp ? "CCP" : "XCP", id.stim ? "STIM" : "DAQ", id.list);
        const double hostSpan = static_cast<double>(MillisecondsBetween(figures.firstStartMs, figures.lastStartMs)) / 1000;
        const std::string ecuRate = figures.ecuInSeconds ? rate(figures.ecuStarts, figures.lastStartEcu - figures.firstStartEcu)
                                                         : std::string("-");
        fmt::format_to(line, "  {:<13} {:>8} {:>10} {:>6} {:>7} {:>9} {:>10} {:>10} {:>14} {:>14}\n", name,
                       figures.samples, figures.incomplete, figures.lengthWrong, figures.timestampBack,
                       figures.overloads, rate(figures.starts, hostSpan), ecuRate,
                       figures.firstEcu.empty() ? "-" : figures.firstEcu,
                       figures.lastEcu.empty() ? "-" : figures.lastEcu);
    }
    static const char* const kLabels[kPacketKinds] = {"XCP DAQ", "XCP STIM", "CCP DAQ"};
    for (std::size_t which = 0; which < kPacketKinds; ++which) {
        const Undecoded& undecoded = undecoded_[which];
        if (undecoded.unknownPid + undecoded.layoutUnknown == 0) continue;
        fmt::format_to(line, "  {} packets of no list: unknown PID {}, layout unknown {}\n", kLabels[which],
                       undecoded.unknownPid, undecoded.layoutUnknown);
    }
}

std::string SessionStats::Table() const {
    std::string out;
    auto line = std::back_inserter(out);
    const auto seconds = [&](std::uint32_t timestamp) { return SecondsText(RecordTimeMs(timestamp, clock_)); };

    fmt::format_to(line, "commands:\n");
    if (commands_.empty()) fmt::format_to(line, "  none\n");
    if (!commands_.empty()) {
        fmt::format_to(line, "  {:<36} {:>7} {:>10} {:>10}  {:>7} {:>7} {:>7}  {}\n", "command", "sent",
                       "overlapped", "unanswered", "p50 ms", "p99 ms", "max ms", "errors");
    }
    for (const auto& [name, figures] : commands_) {
        std::uint64_t answers = 0;
        for (const auto& entry : figures.latencies) answers += entry.second;
        std::string errors;
        for (const auto& [error, count] : figures.errors) {
            if (!errors.empty()) errors += ", ";
            errors += fmt::format("{} {}", error, count);
        }
        if (errors.empty()) errors = "-";
        // "-" for a command that no answer was paired with.
        std::string p50 = "-", p99 = "-", longest = "-";
        if (answers != 0) {
            p50 = std::to_string(Percentile(figures.latencies, answers, 0.50));
            p99 = std::to_string(Percentile(figures.latencies, answers, 0.99));
            longest = std::to_string(figures.latencies.rbegin()->first);
        }
        fmt::format_to(line, "  {:<36} {:>7} {:>10} {:>10}  {:>7} {:>7} {:>7}  {}\n", name, figures.sent,
                       figures.overlapped, figures.unanswered, p50, p99, longest, errors);
    }

    fmt::format_to(line, "DAQ and STIM packets:\n");
    bool anyPackets = false;
    static const char* const kLabels[kPacketKinds] = {"XCP DAQ pid", "XCP STIM pid", "CCP DAQ odt"};
    for (std::size_t which = 0; which < kPacketKinds; ++which) {
        for (std::size_t id = 0; id < 256; ++id) {
            const PacketFigures& figures = packets_[which][id];
            if (figures.count == 0) continue;
            if (!anyPackets) {
                fmt::format_to(line, "  {:<16} {:>10} {:>12} {:>12} {:>12}\n", "packets of", "count", "first s",
                               "last s", "per second");
            }
            anyPackets = true;
            const std::int64_t spanMs = MillisecondsBetween(figures.first, figures.last);
            const std::string rate =
                spanMs > 0 ? fmt::format("{:.1f}", static_cast<double>(figures.count - 1) * 1000.0 /
                                                       static_cast<double>(spanMs))
                           : std::string("-");
            fmt::format_to(line, "  {:<16} {:>10} {:>12} {:>12} {:>12}\n", fmt::format("{} {}", kLabels[which], id),
                           figures.count, seconds(figures.first), seconds(figures.last), rate);
        }
    }
    if (!anyPackets) fmt::format_to(line, "  none\n");

    DaqListsTable(out);

    fmt::format_to(line, "overloads, terminations and overflow runs:\n");
    if (moments_.empty()) fmt::format_to(line, "  none\n");
    for (const Moment& moment : moments_) fmt::format_to(line, "  {:>12} s  {}\n", seconds(moment.timestamp), moment.what);
    if (momentsLeftOut_ > 0) fmt::format_to(line, "  ... and {} more\n", momentsLeftOut_);
    return out;
}

}  // namespace tamsel::tools

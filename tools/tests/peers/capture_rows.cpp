/*
 * Turns the monitor's JSON rows into what the checks compare: packet bytes, rows filtered by
 * direction and kind, note texts, and a capped list of mismatches. The filters copy rows in
 * capture order, so a result can be held index by index against the wire.
 */
#include "capture_rows.h"

#include "support/test_files.h"

namespace tamsel::peers::test {

using nlohmann::json;

std::string Hex(const Bytes& bytes) { return tools::test::HexOf(std::string(bytes.begin(), bytes.end())); }

Bytes BytesOf(const json& row) {
    const std::string bytes = tools::test::BytesOfHex(row["hex"].get<std::string>());
    return Bytes(bytes.begin(), bytes.end());
}

std::string At(const json& row) { return "record " + std::to_string(row["seq"].get<std::int64_t>()); }

// Reads little-endian: 78 56 34 12 gives 0x12345678. The caller must make sure that at + 3 is
// within bytes, as nothing here checks it.
std::uint32_t Dword(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::vector<json> PacketRows(const std::vector<json>& rows, const std::string& source) {
    std::vector<json> packets;
    for (const json& row : rows) {
        // TIMEOUT and NOTE rows are no packets; left in, they would shift every later index.
        if (row["source"] == source && row["kind"] != "TIMEOUT" && row["kind"] != "NOTE") packets.push_back(row);
    }
    return packets;
}

std::vector<json> PacketRows(const CDemoSession& session, const std::string& source) {
    return PacketRows(session.rows, source);
}

std::vector<json> DaqRows(const std::vector<json>& rows) {
    std::vector<json> daq;
    for (const json& row : PacketRows(rows, "xcp_s2m")) {
        if (row["kind"] == "DAQ") daq.push_back(row);
    }
    return daq;
}

std::vector<json> DaqRows(const CDemoSession& session) { return DaqRows(session.rows); }

std::vector<std::string> Notes(const std::vector<json>& rows) {
    std::vector<std::string> notes;
    for (const json& row : rows) {
        if (row["kind"] == "NOTE") notes.push_back(row["text"]);
    }
    return notes;
}

void Disagreements::Add(std::string text) {
    // Texts past kShown are dropped but still counted, so the total stays exact.
    if (shown_.size() < kShown) shown_.push_back(std::move(text));
    ++count_;
}

std::ostream& operator<<(std::ostream& out, const Disagreements& all) {
    out << all.count_ << " disagreements";
    for (const std::string& text : all.shown_) out << "\n  " << text;
    // True only once a text was dropped.
    if (all.count_ > all.shown_.size()) out << "\n  ...";
    return out;
}

}  // namespace tamsel::peers::test

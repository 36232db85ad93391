// The monitor's rows of a session with c_demo, as the checks read them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "c_demo_session.h"

namespace tamsel::peers::test {

std::string Hex(const Bytes& bytes);                   // lowercase, as the monitor writes it
Bytes BytesOf(const nlohmann::json& row);              // a row's hex
std::string At(const nlohmann::json& row);             // "record 17": where a row is, by its seq
std::uint32_t Dword(const Bytes& bytes, std::size_t at);  // Intel byte order, as c_demo's

// The XCP packets of one direction ("xcp_m2s", "xcp_s2m") among a monitor's
// rows (the session's rows when none are given), as the monitor took them.
std::vector<nlohmann::json> PacketRows(const std::vector<nlohmann::json>& rows, const std::string& source);
std::vector<nlohmann::json> PacketRows(const CDemoSession& session, const std::string& source);
std::vector<nlohmann::json> DaqRows(const std::vector<nlohmann::json>& rows);
std::vector<nlohmann::json> DaqRows(const CDemoSession& session);
// The rows' notes, in order.
std::vector<std::string> Notes(const std::vector<nlohmann::json>& rows);

// What disagrees, row by row: a fault tends to repeat in every packet, so a
// check reports how many and the first few, not thousands.
class Disagreements {
public:
    void Add(std::string text);
    bool None() const { return count_ == 0; }
    friend std::ostream& operator<<(std::ostream& out, const Disagreements& all);

private:
    static constexpr std::size_t kShown = 8;
    std::vector<std::string> shown_;
    std::size_t count_ = 0;
};

}  // namespace tamsel::peers::test

// Tamsel against a real XCP slave that nobody here wrote: XCPlite's c_demo.
// Our master configures DAQ on c_demo's counters through tamsel-tap, over UDP
// and over TCP, and tamsel-monitor takes what the tap logs. The checks hold
// the capture against what the master saw on the wire, the A2L c_demo wrote,
// and what c_demo's main loop makes its counters (c_demo_counters.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "c_demo_counters.h"
#include "c_demo_session.h"
#include "same_as_jsonl.h"
#include "support/test_files.h"
#include "tshark_lua.h"

namespace tamsel::peers::test {
namespace {

using nlohmann::json;

std::string Hex(const Bytes& bytes) { return tools::test::HexOf(std::string(bytes.begin(), bytes.end())); }

Bytes BytesOf(const json& row) {
    const std::string bytes = tools::test::BytesOfHex(row["hex"].get<std::string>());
    return Bytes(bytes.begin(), bytes.end());
}

// The XCP packets of one direction ("xcp_m2s", "xcp_s2m"), as the monitor took them.
std::vector<json> PacketRows(const CDemoSession& session, const std::string& source) {
    std::vector<json> rows;
    for (const json& row : session.rows) {
        if (row["source"] == source && row["kind"] != "TIMEOUT" && row["kind"] != "NOTE") rows.push_back(row);
    }
    return rows;
}

// Where the packets captured first part from the packets seen on the wire;
// empty when they are the same, in the same order.
std::string FirstDifference(const std::vector<json>& captured, const std::vector<Bytes>& wire) {
    for (std::size_t i = 0; i < std::max(captured.size(), wire.size()); ++i) {
        const std::string want = i < wire.size() ? Hex(wire[i]) : "(nothing)";
        const std::string got = i < captured.size() ? captured[i]["hex"].get<std::string>() : "(nothing)";
        if (got != want) {
            return "packet " + std::to_string(i + 1) + " of " + std::to_string(wire.size()) + " on the wire: " +
                   want + ", captured " + got;
        }
    }
    return "";
}

std::vector<json> DaqRows(const CDemoSession& session) {
    std::vector<json> rows;
    for (const json& row : PacketRows(session, "xcp_s2m")) {
        if (row["kind"] == "DAQ") rows.push_back(row);
    }
    return rows;
}

// What disagrees, row by row: a fault tends to repeat in every packet, so
// the test reports how many and the first few, not thousands.
class Disagreements {
public:
    void Add(std::string text) {
        if (shown_.size() < kShown) shown_.push_back(std::move(text));
        ++count_;
    }
    bool None() const { return count_ == 0; }
    friend std::ostream& operator<<(std::ostream& out, const Disagreements& all) {
        out << all.count_ << " disagreements";
        for (const std::string& text : all.shown_) out << "\n  " << text;
        if (all.count_ > all.shown_.size()) out << "\n  ...";
        return out;
    }

private:
    static constexpr std::size_t kShown = 8;
    std::vector<std::string> shown_;
    std::size_t count_ = 0;
};

std::string At(const json& row) { return "record " + std::to_string(row["seq"].get<std::int64_t>()); }

// One cycle of the DAQ list: its ODT 0 and ODT 1, decoded by hand.
struct Cycle {
    HandDecoded odt0, odt1;
    std::string at;  // where ODT 0 is in the capture
};

// The DAQ rows as cycles; every row must fit the layout the master
// configured, and each cycle must be whole, ODT 0 then ODT 1.
std::vector<Cycle> CyclesOf(const CDemoSession& session, Disagreements& disagreements) {
    std::vector<Cycle> cycles;
    std::optional<Cycle> open;
    for (const json& row : DaqRows(session)) {
        std::string error;
        const std::optional<HandDecoded> decoded = DecodeByHand(BytesOf(row), session.setup, &error);
        if (!decoded) {
            disagreements.Add(At(row) + " (" + row["hex"].get<std::string>() + "): " + error);
        } else if (decoded->odt == 0) {
            if (open) disagreements.Add(At(row) + ": ODT 0 before the last cycle's ODT 1");
            open = Cycle{*decoded, {}, At(row)};
        } else if (!open) {
            disagreements.Add(At(row) + ": ODT 1 without its ODT 0");
        } else {
            open->odt1 = *decoded;
            cycles.push_back(*open);
            open.reset();
        }
    }
    if (open) disagreements.Add(open->at + ": the last cycle has no ODT 1");
    return cycles;
}

std::uint32_t Dword(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

class CDemo : public ::testing::TestWithParam<Transport> {
protected:
    const CDemoSession& Session() const { return SessionOver(GetParam()); }
};

#define ASSERT_SESSION_RAN(session)                                                              \
    ASSERT_EQ((session).failure, "") << "the session with c_demo failed; its files are in " \
                                     << (session).workDirectory

TEST_P(CDemo, SessionRunsToItsEndAndCDemoStopsCleanly) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    EXPECT_EQ(session.cDemoExitCode, 0) << session.cDemoStderr;
    const std::string log = tools::test::ReadFile(session.workDirectory + "/c_demo.log");
    EXPECT_EQ(log.find("XCP Server failed"), std::string::npos) << log;
    for (const json& row : session.rows) {
        EXPECT_NE(row["kind"], "TIMEOUT") << row.dump();
        EXPECT_NE(row["kind"], "OVERFLOW") << row.dump();
    }
}

TEST_P(CDemo, CaptureHoldsEveryPacketTheMasterSentAndReceivedInOrder) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    EXPECT_EQ(FirstDifference(PacketRows(session, "xcp_m2s"), session.sent), "");
    std::vector<Bytes> received;
    for (const ReceivedPacket& packet : session.received) received.push_back(packet.packet);
    EXPECT_EQ(FirstDifference(PacketRows(session, "xcp_s2m"), received), "");
    // c_demo packs several DAQ packets into one datagram (or TCP write): the
    // tap logs each packet on its own, as the master's framing split them.
    EXPECT_GT(DaqRows(session).size(), std::size_t{2} * kCounterMax);
}

TEST_P(CDemo, UploadedA2lInTheCaptureIsTheFileCDemoWrote) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    ASSERT_FALSE(session.a2lFile.empty()) << "no c_demo_V1.5.a2l in " << session.workDirectory;
    std::optional<std::uint32_t> announced;
    std::string uploaded;
    std::size_t uploads = 0, answers = 0;
    for (const json& row : session.rows) {
        if (row["kind"] == "CMD" && row["name"] == "UPLOAD") ++uploads;
        if (row["kind"] != "RES") continue;
        const Bytes answer = BytesOf(row);
        if (row["answers"] == "GET_ID") announced = Dword(answer, 4);
        if (row["answers"] == "UPLOAD") {
            ++answers;
            uploaded.append(answer.begin() + 1, answer.end());
        }
    }
    ASSERT_TRUE(announced) << "no answer to GET_ID in the capture";
    EXPECT_EQ(*announced, session.a2lFile.size());
    EXPECT_EQ(answers, uploads);
    EXPECT_GT(uploads, 1u);
    EXPECT_TRUE(uploaded == session.a2lFile) << "the uploaded A2L differs from " << session.workDirectory
                                             << "/c_demo_V1.5.a2l";
}

TEST_P(CDemo, DaqPacketsHoldWhatCDemosMainLoopMakesItsCounters) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    // The layout the hand decoding follows is the one the slave gave.
    ASSERT_EQ(session.daqProcessorInfo.size(), 8u);
    ASSERT_EQ(session.daqResolutionInfo.size(), 8u);
    ASSERT_EQ(session.daqProcessorInfo[7] >> 6, 3) << "DAQ_KEY_BYTE: not ODT, fill byte, DAQ list as a word";
    ASSERT_EQ(session.daqResolutionInfo[5] & 0x07, 4) << "TIMESTAMP_MODE: not a 4-byte timestamp";

    Disagreements disagreements;
    const std::vector<Cycle> cycles = CyclesOf(session, disagreements);
    ASSERT_GT(cycles.size(), kCounterMax + 1u) << disagreements;
    std::optional<std::uint16_t> previous;
    bool wrapped = false, negative = false;
    for (const Cycle& cycle : cycles) {
        const std::int64_t counter = cycle.odt0.values[0];
        ASSERT_TRUE(counter >= 0 && counter <= kCounterMax) << cycle.at << ": counter " << counter;
        const auto turn = static_cast<std::uint16_t>(counter);
        for (std::size_t odt = 0; odt < session.setup.odts.size(); ++odt) {
            const HandDecoded& decoded = odt == 0 ? cycle.odt0 : cycle.odt1;
            for (std::size_t i = 0; i < session.setup.odts[odt].size(); ++i) {
                const std::string& name = session.setup.odts[odt][i].name;
                const std::optional<std::int64_t> expected = CounterAtEvent(name, turn);
                if (decoded.values[i] != expected) {
                    disagreements.Add(cycle.at + ", ODT " + std::to_string(odt) + ": " + name + " " +
                                      std::to_string(decoded.values[i]) + " at counter " + std::to_string(turn) +
                                      ", c_demo makes it " + (expected ? std::to_string(*expected) : "nothing"));
                }
                negative = negative || decoded.values[i] < 0;
            }
        }
        if (previous && turn != NextTurn(*previous)) {
            disagreements.Add(cycle.at + ": counter " + std::to_string(turn) + " after " + std::to_string(*previous) +
                              ", a sample lost or repeated");
        }
        wrapped = wrapped || (previous && turn < *previous);
        previous = turn;
    }
    EXPECT_TRUE(disagreements.None()) << disagreements;
    // The samples cross counter_max, and the signed byte goes negative.
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(negative);
}

TEST_P(CDemo, TimestampsStepByTheMainLoopsTurnsInNanoseconds) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    const Bytes& resolution = session.daqResolutionInfo;
    ASSERT_EQ(resolution.size(), 8u);
    ASSERT_EQ(resolution[5] >> 4, 0) << "TIMESTAMP_MODE: unit not 1 ns";
    ASSERT_EQ(resolution[6] | resolution[7] << 8, 1) << "TIMESTAMP_TICKS";

    Disagreements disagreements;
    const std::vector<Cycle> cycles = CyclesOf(session, disagreements);
    ASSERT_GT(cycles.size(), 1u) << disagreements;
    // Each turn of c_demo's loop sleeps 1 ms (nanosleep, on a clock that may
    // run up to 0.05% apart from c_demo's raw one); all samples fall within
    // the master's window around the measurement.
    constexpr std::uint32_t kTurnAtLeast = 999'000;
    std::uint64_t span = 0;
    for (std::size_t i = 1; i < cycles.size(); ++i) {
        ASSERT_TRUE(cycles[i].odt0.timestamp && cycles[i - 1].odt0.timestamp);
        const std::uint32_t step = *cycles[i].odt0.timestamp - *cycles[i - 1].odt0.timestamp;  // modulo 2^32
        if (step < kTurnAtLeast) disagreements.Add(cycles[i].at + ": timestamp " + std::to_string(step) + " ticks on");
        span += step;
    }
    EXPECT_TRUE(disagreements.None()) << disagreements;
    const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(session.measurementWindow).count();
    EXPECT_LE(static_cast<double>(span), static_cast<double>(window) * 1.001);
}

// A counter's value as the decoder gives it: its bytes as an unsigned integer.
std::uint64_t AsUnsigned(std::int64_t value, std::uint8_t size) {
    const auto bits = static_cast<std::uint64_t>(value);
    return size >= 8 ? bits : bits & ((std::uint64_t{1} << (8 * size)) - 1);
}

TEST_P(CDemo, DecoderGivesEachDaqPacketItsListOdtTimestampAndCounters) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    Disagreements disagreements;
    // The session tells the decoder everything it follows: it assumes nothing.
    for (const json& row : session.rows) {
        if (row["kind"] == "NOTE") disagreements.Add("a note: " + row["text"].get<std::string>());
    }
    std::optional<std::uint16_t> previous;
    std::uint16_t turn = 0;
    std::size_t cycles = 0;
    for (const json& row : DaqRows(session)) {
        if (!row["daq_fault"].is_null()) disagreements.Add(At(row) + ": " + row["daq_fault"].get<std::string>());
        std::string error;
        const std::optional<HandDecoded> hand = DecodeByHand(BytesOf(row), session.setup, &error);
        if (!hand) {
            disagreements.Add(At(row) + ": " + error);
            continue;
        }
        if (row["daq_list"] != session.setup.daqList || row["odt"] != hand->odt) {
            disagreements.Add(At(row) + ": DAQ list " + row["daq_list"].dump() + ", ODT " + row["odt"].dump() +
                              ", not " + std::to_string(session.setup.daqList) + ", " + std::to_string(hand->odt));
            continue;
        }
        const std::vector<DaqEntry>& entries = session.setup.odts[hand->odt];
        const json& signals = row["signals"];
        if (!signals.is_array() || signals.size() != entries.size()) {
            disagreements.Add(At(row) + ": signals " + signals.dump());
            continue;
        }
        if (hand->odt == 0) {
            // The cycle's counter as the decoder read it; the rest of the
            // cycle must agree with it.
            turn = static_cast<std::uint16_t>(signals[0]["value"].get<std::uint64_t>());
            if (previous && turn != NextTurn(*previous)) {
                disagreements.Add(At(row) + ": counter " + std::to_string(turn) + " after " +
                                  std::to_string(*previous));
            }
            previous = turn;
            ++cycles;
            if (row["daq_timestamp"] != *hand->timestamp ||
                std::abs(row["daq_time_s"].get<double>() - *hand->timestamp * 1e-9) > 1e-12) {
                disagreements.Add(At(row) + ": timestamp " + row["daq_timestamp"].dump() + " ticks, " +
                                  row["daq_time_s"].dump() + " s; sent " + std::to_string(*hand->timestamp) +
                                  " ns");
            }
        } else if (!row["daq_timestamp"].is_null() || !row["daq_time_s"].is_null()) {
            disagreements.Add(At(row) + ": a timestamp in ODT " + std::to_string(hand->odt));
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const DaqEntry& entry = entries[i];
            const json& signal = signals[i];
            const std::optional<std::int64_t> counter = CounterAtEvent(entry.name, turn);
            const json expected = {{"address", entry.address}, {"extension", entry.extension},
                                   {"size", entry.size},       {"bit", nullptr},
                                   {"raw", Hex(hand->raw[i])}, {"value", AsUnsigned(counter.value_or(-1), entry.size)}};
            for (const auto& [field, want] : expected.items()) {
                if (signal[field] != want) {
                    disagreements.Add(At(row) + ", " + entry.name + " at counter " + std::to_string(turn) + ": " +
                                      field + " " + signal[field].dump() + ", not " + want.dump());
                }
            }
        }
    }
    EXPECT_TRUE(disagreements.None()) << disagreements;
    EXPECT_GT(cycles, std::size_t{kCounterMax});
}

TEST_P(CDemo, TapAndMonitorCountWhatPassed) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(session.tapSummary, match,
                                  std::regex(R"(master to slave (\d+) packets, \d+ bytes; slave to master (\d+) packets)")))
        << session.tapSummary;
    EXPECT_EQ(std::stoul(match[1]), session.sent.size());
    EXPECT_EQ(std::stoul(match[2]), session.received.size());
    EXPECT_NE(session.tapSummary.find("0 parse errors; 0 CTR gaps (0 missing); 0 refused by the library"),
              std::string::npos)
        << session.tapSummary;

    std::size_t odt0 = 0, odt1 = 0;
    for (const json& row : DaqRows(session)) (BytesOf(row)[0] == 0 ? odt0 : odt1)++;
    for (const auto& [pid, count] : {std::pair<int, std::size_t>{0, odt0}, {1, odt1}}) {
        const std::regex statsRow("XCP DAQ pid " + std::to_string(pid) + R"(\s+(\d+)\s)");
        ASSERT_TRUE(std::regex_search(session.monitorStderr, match, statsRow)) << session.monitorStderr;
        EXPECT_EQ(std::stoul(match[1]), count) << "pid " << pid;
    }
    EXPECT_NE(session.monitorStderr.find(" 0 overflow runs"), std::string::npos) << session.monitorStderr;
}

TEST_P(CDemo, DissectorShowsEveryRecordAsTheJsonlHasIt) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    std::vector<json> records;
    for (const json& row : session.rows) {
        if (row["kind"] != "TIMEOUT") records.push_back(row);
    }
    const auto frames = tools::test::DissectedFrames(session.pcapng, tools::test::DissectorFields(), {"-2"});
    ASSERT_EQ(frames.size(), records.size());
    tools::test::SameAsJsonl same;
    for (std::size_t i = 0; i < frames.size(); ++i) same.Expect(frames[i], records[i]);
}

INSTANTIATE_TEST_SUITE_P(OverUdpAndTcp, CDemo, ::testing::Values(Transport::Udp, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport>& param) {
                             return std::string(param.param == Transport::Udp ? "Udp" : "Tcp");
                         });

}  // namespace
}  // namespace tamsel::peers::test

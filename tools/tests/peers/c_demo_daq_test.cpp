// c_demo's DAQ in the capture: each packet decoded by hand from its bytes by
// the configuration the master sent, then as the decoder gives it, held
// against what c_demo's main loop makes its counters (c_demo_counters.h).
#include <cmath>
#include <regex>

#include "c_demo_counters.h"
#include "c_demo_fixture.h"
#include "capture_rows.h"
#include "support/csv_reader.h"
#include "support/test_files.h"

namespace tamsel::peers::test {
namespace {

using nlohmann::json;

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

// The decoder as a monitor without an A2L decodes (the records without the
// A2L's upload): the signals unnamed, their values the bytes as unsigned
// integers (the names and the values in their datatypes: c_demo_a2l_test.cpp).
TEST_P(CDemo, DecoderGivesEachDaqPacketItsListOdtTimestampAndCounters) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    Disagreements disagreements;
    // The session tells the decoder everything it follows: it assumes nothing.
    for (const std::string& note : Notes(session.unnamedRows)) disagreements.Add("a note: " + note);
    std::optional<std::uint16_t> previous;
    std::uint16_t turn = 0;
    std::size_t cycles = 0;
    for (const json& row : DaqRows(session.unnamedRows)) {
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
            const json expected = {{"name", nullptr},          {"address", entry.address},
                                   {"extension", entry.extension}, {"size", entry.size},
                                   {"bit", nullptr},           {"raw", Hex(hand->raw[i])},
                                   {"value", AsUnsigned(counter.value_or(-1), entry.size)}};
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

// The row of --stats for a DAQ list, by its columns.
struct ListStatsRow {
    std::uint64_t samples = 0, incomplete = 0, length = 0, timestampsBack = 0, overloads = 0;
    double hostRate = 0, ecuRate = 0, firstEcu = 0, lastEcu = 0;
};

std::optional<ListStatsRow> ListStats(const std::string& stats, const std::string& list) {
    std::smatch match;
    const std::regex row("\\n  " + list +
                         R"(\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\n)");
    if (!std::regex_search(stats, match, row)) return std::nullopt;
    return ListStatsRow{std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]),
                        std::stoull(match[4]), std::stoull(match[5]), std::stod(match[6]),
                        std::stod(match[7]),   std::stod(match[8]),   std::stod(match[9])};
}

TEST_P(CDemo, StatsRowOfTheDaqListCountsItsCyclesAndTheirRatesAsThePacketsGiveThem) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    Disagreements disagreements;
    const std::vector<Cycle> cycles = CyclesOf(session, disagreements);
    ASSERT_TRUE(disagreements.None()) << disagreements;
    ASSERT_GT(cycles.size(), 2u);
    const std::optional<ListStatsRow> stats = ListStats(session.monitorStderr, "XCP DAQ 0");
    ASSERT_TRUE(stats) << session.monitorStderr;
    EXPECT_EQ(session.monitorStderr.find("packets of no list"), std::string::npos) << session.monitorStderr;

    // Every cycle whole: as many samples as cycles, and no loss.
    EXPECT_EQ(stats->samples, cycles.size());
    EXPECT_EQ(stats->incomplete + stats->length + stats->timestampsBack + stats->overloads, 0u);

    // The rates: (cycles - 1) over the time from the first cycle's start to
    // the last's, by the host's milliseconds the records were logged at and
    // by c_demo's nanoseconds, counted on across the timestamp's wrap.
    std::vector<std::int64_t> starts;
    for (const json& row : DaqRows(session)) {
        if (BytesOf(row)[0] == 0) starts.push_back(row["time_ms"].get<std::int64_t>());
    }
    ASSERT_EQ(starts.size(), cycles.size());
    std::uint64_t ecuSpanNs = 0;
    for (std::size_t i = 1; i < cycles.size(); ++i) {
        ecuSpanNs += static_cast<std::uint32_t>(*cycles[i].odt0.timestamp - *cycles[i - 1].odt0.timestamp);
    }
    const double intervals = static_cast<double>(cycles.size() - 1);
    const double hostRate = intervals / (static_cast<double>(starts.back() - starts.front()) / 1000);
    const double ecuRate = intervals / (static_cast<double>(ecuSpanNs) * 1e-9);
    constexpr double kShownTo = 0.05 + 1e-9;  // a rate to one decimal
    EXPECT_NEAR(stats->hostRate, hostRate, kShownTo);
    EXPECT_NEAR(stats->ecuRate, ecuRate, kShownTo);
    EXPECT_NEAR(stats->firstEcu, *cycles.front().odt0.timestamp * 1e-9, 0.5e-6 + 1e-12);
    EXPECT_NEAR(stats->lastEcu, *cycles.back().odt0.timestamp * 1e-9, 0.5e-6 + 1e-12);

    // c_demo's loop turns at most once a millisecond (by a clock up to 0.05%
    // apart from its own), so at most 1000.5 cycles a second by its time; and
    // all its cycles fall within the master's measurement (with the margin
    // for the clocks of TimestampsStep...), so at least that many over it.
    // The tap logged each packet after the master started the measurement and
    // before the packet reached the master, so the host's rate is at least the
    // cycles over that time (the host's clock ticks in milliseconds). It has no
    // upper bound here: c_demo holds packets back to fill a datagram, so the
    // first cycles may come late.
    const double window = std::chrono::duration<double>(session.measurementWindow).count();
    EXPECT_LE(stats->ecuRate, 1000.5 + kShownTo);
    EXPECT_GE(stats->ecuRate, intervals / (window * 1.001) - kShownTo);
    std::optional<std::chrono::steady_clock::time_point> lastStartCame;
    for (const ReceivedPacket& packet : session.received) {
        std::string notDaq;
        const std::optional<HandDecoded> decoded = DecodeByHand(packet.packet, session.setup, &notDaq);
        if (decoded && decoded->odt == 0) lastStartCame = packet.at;
    }
    ASSERT_TRUE(lastStartCame);
    const double logged = std::chrono::duration<double>(*lastStartCame - session.measurementStart).count();
    EXPECT_GE(stats->hostRate, intervals / (logged + 0.001) - kShownTo);
}

// --format signals of the session (its jsonl read back, at the times it was
// taken): a row per signal of every DAQ packet, in order, as the jsonl has it.
TEST_P(CDemo, SignalsFormatHoldsEveryValueOfTheJsonl) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    const std::string output = session.workDirectory + "/signals.csv";
    ASSERT_EQ(ReadBack(session.jsonl, {"--format", "signals"}, output), "");
    const std::vector<std::vector<std::string>> csv = tools::test::ReadCsv(tools::test::ReadFile(output));
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv[0], (std::vector<std::string>{"time_ms", "daq_time_s", "daq_timestamp", "signal", "value", "unit",
                                                "source", "daq_list", "odt", "seq"}));
    Disagreements disagreements;
    std::size_t next = 1;
    json cycleSeconds, cycleTicks;  // of the cycle's ODT 0, which every ODT of it carries
    for (const json& row : DaqRows(session)) {
        if (row["odt"] == 0) {
            cycleSeconds = row["daq_time_s"];
            cycleTicks = row["daq_timestamp"];
        }
        for (const json& signal : row["signals"]) {
            if (next >= csv.size()) {
                disagreements.Add(At(row) + ": no row for " + signal.dump());
                continue;
            }
            const std::vector<std::string>& got = csv[next++];
            const std::vector<std::string> expected = {
                row["time_ms"].dump(),       cycleSeconds.dump(),
                cycleTicks.dump(),           signal["name"].get<std::string>(),
                signal["value"].dump(),      "",
                "xcp_s2m",                   row["daq_list"].dump(),
                row["odt"].dump(),           row["seq"].dump()};
            // The seconds as the shortest text that reads back: compared as numbers.
            const bool same = got.size() == expected.size() && got[1] != "" &&
                              std::stod(got[1]) == cycleSeconds.get<double>() &&
                              std::equal(got.begin() + 2, got.end(), expected.begin() + 2) && got[0] == expected[0];
            if (!same) {
                disagreements.Add(At(row) + ": " + ::testing::PrintToString(got) + ", not " +
                                  ::testing::PrintToString(expected));
            }
        }
    }
    EXPECT_EQ(next, csv.size()) << "rows that no signal of the jsonl has";
    EXPECT_TRUE(disagreements.None()) << disagreements;
}

}  // namespace
}  // namespace tamsel::peers::test

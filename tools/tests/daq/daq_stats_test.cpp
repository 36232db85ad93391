// --stats per DAQ list: whole and incomplete cycles, the losses found, the
// rate by the host's time and by the ECU's, the first and last ECU time.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "daq/daq_script.h"
#include "pipeline/session_stats.h"

namespace tamsel::tools::test {
namespace {

using namespace xcp;

// A timestamped ODT 0 of list 0 (ticks of 10 µs), or its ODT 1.
Step Odt0(std::uint16_t ticks) {
    return Daq({0x00, static_cast<std::uint8_t>(ticks), static_cast<std::uint8_t>(ticks >> 8), 1, 2, 3, 4, 5, 6});
}
const Step kOdt1 = Daq({0x01, 0x08});

TEST(DaqStats, OneRowPerListWithItsCyclesLossesRatesAndEcuTimes) {
    // Four cycles 10 ms apart on the host, 1000 ticks apart on the ECU; the
    // third misses ODT 1, the fourth's timestamp is 120 ticks before the third's.
    std::vector<CapturedRecord> records = Records(Configured(), 0);
    const std::vector<std::pair<std::uint32_t, Step>> packets = {
        {100, Odt0(1000)}, {100, kOdt1}, {110, Odt0(2000)},        {110, kOdt1},
        {120, Odt0(3000)}, {130, Odt0(2880)}, {130, kOdt1},        {131, Daq({0xFD, 0x06})},
        {132, Stim({0x02, 0x34, 0x12})},     {133, Daq({0x09, 0x00})}, {134, Daq({0x00, 0x00})},
    };
    for (const auto& [ms, step] : packets) {
        CapturedRecord record = Records({step}, ms)[0];
        records.push_back(record);
    }
    Decoder decoder;
    SessionStats stats(Clock::SinceSwitchOn);
    DecodedRecord decoded;
    for (const CapturedRecord& record : records) {
        decoder.Decode(record, &decoded);
        stats.Record(record, decoded);
    }
    const std::string table = stats.Table();
    SCOPED_TRACE(table);
    const auto row = [&](const std::string& pattern) { return std::regex_search(table, std::regex(pattern)); };
    EXPECT_TRUE(row(R"(\n  list +samples +incomplete +length +ts back +overloads +host /s +ECU /s +first ECU s +last ECU s\n)"));
    // 3 whole, 1 incomplete, the short ODT 0 at 134 ms; 5 starts in 34 ms,
    // 4 with a timestamp, in 0.0188 s of the ECU's (the last, 0.0288 s, a step
    // back from 0.03).
    EXPECT_TRUE(row(R"(\n  XCP DAQ 0 +3 +1 +1 +1 +1 +117\.6 +159\.6 +0\.010000 +0\.028800\n)"));
    EXPECT_TRUE(row(R"(\n  XCP STIM 1 +1 +0 +0 +0 +1 +- +- +- +-\n)"));
    EXPECT_TRUE(row(R"(\n  XCP DAQ packets of no list: unknown PID 1, layout unknown 0\n)"));
}

TEST(DaqStats, NoListsNoRows) {
    SessionStats stats(Clock::SinceSwitchOn);
    EXPECT_NE(stats.Table().find("DAQ lists:\n  none\n"), std::string::npos) << stats.Table();
}

}  // namespace
}  // namespace tamsel::tools::test

// Which packets pass, as one table: type x first byte x option bytes.
#include <gtest/gtest.h>

#include "api/traffic_filter.h"

namespace tamsel::api {
namespace {

struct FilterCase {
    std::uint8_t type;
    std::uint8_t firstByte;
    std::uint8_t commands, daq, stim;
    bool passes;
};

class TrafficFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TrafficFilter, ChoosesTheGoverningOption) {
    const FilterCase c = GetParam();
    store::CaptureHeader options{};
    options.enabled = 1;
    options.captureCommands = c.commands;
    options.captureDaq = c.daq;
    options.captureStim = c.stim;
    const std::uint8_t packet[1] = {c.firstByte};
    EXPECT_EQ(PassesFilter(options, c.type, packet), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrafficFilter, ::testing::Values(
    // XCP from the slave: 0xFC and up are commands, below is DAQ.
    FilterCase{0, 0xFB, 1, 0, 1, false}, FilterCase{0, 0xFB, 0, 1, 0, true},
    FilterCase{0, 0xFC, 1, 0, 0, true},  FilterCase{0, 0xFC, 0, 1, 1, false},
    FilterCase{0, 0xFF, 1, 0, 0, true},  FilterCase{0, 0x00, 0, 1, 0, true},
    // XCP from the master: 0xC0 (GET_VERSION) and up are commands, below is STIM.
    FilterCase{1, 0xBF, 1, 1, 0, false}, FilterCase{1, 0xBF, 0, 0, 1, true},
    FilterCase{1, 0xC0, 1, 0, 0, true},  FilterCase{1, 0xC0, 0, 1, 1, false},
    FilterCase{1, 0xC7, 1, 0, 0, true},  FilterCase{1, 0xC7, 0, 0, 1, false},  // WRITE_DAQ_MULTIPLE
    FilterCase{1, 0xFF, 1, 0, 0, true},
    // Comments always pass.
    FilterCase{2, 0x00, 0, 0, 0, true},
    // CCP from the master: commands, whatever the first byte.
    FilterCase{3, 0x00, 1, 0, 0, true},  FilterCase{3, 0x01, 0, 1, 1, false},
    FilterCase{3, 0xFF, 0, 1, 1, false},
    // CCP from the slave: 0xFE and up are commands, below is DAQ.
    FilterCase{4, 0xFD, 1, 0, 1, false}, FilterCase{4, 0xFD, 0, 1, 0, true},
    FilterCase{4, 0xFE, 1, 0, 0, true},  FilterCase{4, 0xFE, 0, 1, 1, false},
    // Other types carry no option.
    FilterCase{5, 0x00, 0, 0, 0, true},  FilterCase{9, 0xFF, 0, 0, 0, true},
    FilterCase{255, 0x10, 0, 0, 0, true},
    // Any nonzero option byte counts as on.
    FilterCase{0, 0xFE, 0x80, 0, 0, true}, FilterCase{1, 0x10, 0, 0, 0xFF, true},
    FilterCase{4, 0x01, 0, 2, 0, true}));

TEST(TrafficFilterReads, OnlyTheFirstByteAndOnlyWhenItMatters) {
    store::CaptureHeader options{};
    options.captureCommands = 1;
    // Types that carry no choice by first byte never look at the packet.
    for (std::uint8_t type : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{5}, std::uint8_t{200}})
        EXPECT_TRUE(PassesFilter(options, type, nullptr));
}

}  // namespace
}  // namespace tamsel::api

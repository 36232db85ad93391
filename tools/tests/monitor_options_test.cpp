// The monitor's option values: numbers as documented, and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/monitor_options.h"
#include "cli/option_values.h"

namespace tamsel::tools {
namespace {

TEST(MonitorOptions, CanIdentifiersAreDecimalOrHexNeverOctal) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"2016", 2016},      {"0x7E0", 0x7E0},   {"0X7e1", 0x7E1},        {"0100", 100},
        {"0", 0},            {"0x1FFFFFFF", 0x1FFFFFFF},                  {"0x20000000", std::nullopt},
        {"0x", std::nullopt}, {"-1", std::nullopt}, {"0o17", std::nullopt}, {"1e3", std::nullopt},
        {" 5", std::nullopt}, {"5 ", std::nullopt}, {"", std::nullopt},     {"0x7G", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDecimalOrHex(c.text, 0x1FFFFFFF), c.value) << "'" << c.text << "'";
}

TEST(MonitorOptions, BufferSizes) {
    struct Case {
        const char* text;
        std::optional<std::size_t> bytes;
    };
    const Case cases[] = {
        {"64M", std::size_t{64} << 20}, {"64MiB", std::size_t{64} << 20}, {"2m", std::size_t{2} << 20},
        {"1G", std::size_t{1} << 30},   {"4096k", std::size_t{4} << 20},  {"3145728", 3145728},
        {"M", std::nullopt},            {"64X", std::nullopt},            {"-64M", std::nullopt},
        {"1.5G", std::nullopt},         {"65G", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseByteSize(c.text), c.bytes) << "'" << c.text << "'";
}

std::optional<MonitorOptions> Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tamsel-monitor");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    int exitCode = -1;
    return ParseMonitorOptions(static_cast<int>(argv.size()), argv.data(), &exitCode);
}

TEST(MonitorOptions, KindsCountAsAskedOnlyWhenGiven) {
    EXPECT_FALSE(Parse({})->kindsAsked);
    EXPECT_FALSE(Parse({"--clear", "--format", "csv"})->kindsAsked);
    for (const char* kind : {"--commands", "--no-commands", "--daq", "--no-daq", "--stim", "--no-stim", "--all"}) {
        EXPECT_TRUE(Parse({kind})->kindsAsked) << kind;
    }
    const auto options = Parse({"--ccp-ids", "0100,0x101", "--buffer", "8M", "--timeout", "250"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->ccpMasterId, 100u);
    EXPECT_EQ(options->ccpSlaveId, 0x101u);
    EXPECT_EQ(options->bufferBytes, std::size_t{8} << 20);
    EXPECT_EQ(options->timeoutMs, 250u);
    for (const std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"--buffer", "1M"}, {"--timeout", "0"}, {"--timeout", "0x10"}, {"--ccp-ids", "0x7E0,0x"}}) {
        EXPECT_FALSE(Parse(bad)) << bad[0] << " " << bad[1];
    }
}

// The DAQ settings as typed, each one only when given.
TEST(MonitorOptions, DaqSettings) {
    EXPECT_FALSE(Parse({})->daqSettings.AnyGiven());
    struct Case {
        std::vector<std::string> args;
        const char* asOptions;  // what the decoder's note names; null: refused
    };
    const Case cases[] = {
        {{"--daq-id", "aligned"}, "--daq-id aligned"},
        {{"--daq-id", "relative"}, nullptr},
        {{"--daq-timestamp", "2"}, "--daq-timestamp 2"},
        {{"--daq-timestamp", "4,100ps"}, "--daq-timestamp 4,100ps"},
        {{"--daq-timestamp", "1,1s"}, "--daq-timestamp 1,1s"},
        {{"--daq-timestamp", "3,1us"}, nullptr},
        {{"--daq-timestamp", "2,2us"}, nullptr},
        {{"--daq-timestamp", "2,"}, nullptr},
        {{"--byte-order", "motorola", "--daq-id", "byte"}, "--daq-id byte --byte-order motorola"},
        {{"--byte-order", "big"}, nullptr},
    };
    for (const Case& c : cases) {
        const auto options = Parse(c.args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ASSERT_EQ(options.has_value(), c.asOptions != nullptr);
        if (options) EXPECT_EQ(daq::SettingsAsOptions(options->daqSettings), c.asOptions);
    }
    EXPECT_EQ(Parse({"--format", "signals"})->format, OutputFormat::Signals);
}

}  // namespace
}  // namespace tamsel::tools

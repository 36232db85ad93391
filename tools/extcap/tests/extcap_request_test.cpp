// tamsel-extcap's command line and the sentences it tells Wireshark: each
// call of the protocol gets its step, anything else an error; every sentence
// is one that Wireshark's parser reads; and the options that --extcap-config
// offers come back, as Wireshark passes them, to the values they stand for.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "extcap/extcap_listing.h"
#include "extcap/extcap_request.h"

namespace tamsel::tools {
namespace {

struct Parse {
    std::optional<ExtcapRequest> request;
    std::string error;
};

Parse ParseArgs(std::vector<std::string> args) {
    args.insert(args.begin(), "tamsel-extcap");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    Parse parse;
    parse.request = ParseExtcapRequest(static_cast<int>(argv.size()), argv.data(), &parse.error);
    return parse;
}

const std::vector<std::string> kCapture = {"--capture", "--extcap-interface", "tamsel", "--fifo", "/tmp/f"};

std::vector<std::string> CaptureWith(std::vector<std::string> extra) {
    std::vector<std::string> args = kCapture;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(ExtcapRequest, EachCallOfTheProtocolGetsItsStep) {
    struct Case {
        std::vector<std::string> args;
        ExtcapStep step;
    };
    const Case cases[] = {
        {{"--extcap-interfaces"}, ExtcapStep::Interfaces},
        {{"--extcap-interfaces", "--extcap-version=4.0"}, ExtcapStep::Interfaces},
        {{"--extcap-version=4.2", "--extcap-interfaces"}, ExtcapStep::Interfaces},
        {{"--extcap-version"}, ExtcapStep::Version},
        {{"--extcap-dlts", "--extcap-interface", "tamsel"}, ExtcapStep::Dlts},
        {{"--extcap-interface=tamsel", "--extcap-config"}, ExtcapStep::Config},
        {{"--extcap-interface", "tamsel", "--extcap-capture-filter", "udp"}, ExtcapStep::CheckFilter},
        {kCapture, ExtcapStep::Capture},
        {CaptureWith({"--extcap-capture-filter", ""}), ExtcapStep::Capture},
        {CaptureWith({"--extcap-control-in", "/tmp/i", "--extcap-control-out", "/tmp/o"}), ExtcapStep::Capture},
        {{"--help"}, ExtcapStep::Help},
        {{"--version"}, ExtcapStep::ToolVersion},
    };
    for (const Case& c : cases) {
        const Parse parse = ParseArgs(c.args);
        ASSERT_TRUE(parse.request) << ::testing::PrintToString(c.args) << ": " << parse.error;
        EXPECT_EQ(parse.request->step, c.step) << ::testing::PrintToString(c.args);
    }
    const ExtcapRequest capture = *ParseArgs(CaptureWith({"--extcap-control-in", "/tmp/i",
                                                          "--extcap-control-out", "/tmp/o"})).request;
    EXPECT_EQ(capture.fifo, "/tmp/f");
    EXPECT_EQ(capture.controlIn, "/tmp/i");
    EXPECT_EQ(capture.controlOut, "/tmp/o");
}

TEST(ExtcapRequest, AnythingElseIsAnErrorOfOneLine) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{}, "nothing to do"},
        {{"--extcap-dlts"}, "--extcap-interface tamsel is needed"},
        {{"--extcap-dlts", "--extcap-interface", "eth0"}, "unknown interface 'eth0'"},
        {{"--capture", "--extcap-interface", "tamsel"}, "--capture needs --fifo"},
        {{"--capture", "--extcap-config", "--extcap-interface", "tamsel", "--fifo", "/tmp/f"}, "not several"},
        {CaptureWith({"--extcap-capture-filter", "udp port 5555"}), "takes no capture filter"},
        {CaptureWith({"--frobnicate"}), "--frobnicate"},
        {CaptureWith({"stray"}), "stray"},
        {CaptureWith({"--daq", "yes"}), "--daq: expected true or false, got 'yes'"},
        {CaptureWith({"--stim"}), "--stim"},
        {CaptureWith({"--ccp-ids", "0x7E0"}), "--ccp-ids"},
        {CaptureWith({"--ccp-ids", "0x7E0,0x20000000"}), "--ccp-ids"},
        {CaptureWith({"--buffer", "1M"}), "--buffer: expected a size of at least 2M"},
        {CaptureWith({"--buffer", "lots"}), "--buffer"},
    };
    for (const Case& c : cases) {
        const Parse parse = ParseArgs(c.args);
        EXPECT_FALSE(parse.request) << ::testing::PrintToString(c.args);
        EXPECT_NE(parse.error.find(c.said), std::string::npos) << ::testing::PrintToString(c.args) << ": " << parse.error;
        EXPECT_EQ(parse.error.find('\n'), std::string::npos) << parse.error;
    }
}

// One sentence of the extcap grammar: a keyword, then {name=value} pairs and
// nothing else; nullopt when the line is not one.
std::optional<std::pair<std::string, std::map<std::string, std::string>>> Sentence(const std::string& line) {
    static const std::regex kWhole(R"(^(extcap|interface|control|value|dlt|arg) (\{[a-z]+=[^{}]*\})+$)");
    if (!std::regex_match(line, kWhole)) return std::nullopt;
    std::map<std::string, std::string> fields;
    static const std::regex kField(R"(\{([a-z]+)=([^{}]*)\})");
    for (std::sregex_iterator it(line.begin(), line.end(), kField), end; it != end; ++it) {
        if (!fields.emplace((*it)[1], (*it)[2]).second) return std::nullopt;  // a name twice
    }
    return std::make_pair(line.substr(0, line.find(' ')), fields);
}

std::vector<std::map<std::string, std::string>> Sentences(const std::string& listing, const std::string& keyword) {
    std::vector<std::map<std::string, std::string>> found;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        const auto sentence = Sentence(line);
        EXPECT_TRUE(sentence) << "not a sentence Wireshark reads: " << line;
        if (sentence && sentence->first == keyword) found.push_back(sentence->second);
    }
    return found;
}

TEST(ExtcapListing, EverySentenceIsOneWiresharkReads) {
    const std::string interfaces = InterfacesListing("1.2.3", "file:///x/README.md");
    const auto extcap = Sentences(interfaces, "extcap");
    ASSERT_EQ(extcap.size(), 1u);
    EXPECT_EQ(extcap[0].at("version"), "1.2.3");
    EXPECT_EQ(extcap[0].at("help"), "file:///x/README.md");
    const auto listed = Sentences(interfaces, "interface");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("value"), kExtcapInterface);

    // The toolbar: each control once, under the number the extcap acts on.
    std::map<int, std::string> controls;
    for (const auto& control : Sentences(interfaces, "control")) {
        EXPECT_TRUE(controls.emplace(std::stoi(control.at("number")), control.at("type")).second);
    }
    EXPECT_EQ(controls, (std::map<int, std::string>{{static_cast<int>(ToolbarControl::CommentText), "string"},
                                                    {static_cast<int>(ToolbarControl::LogComment), "button"},
                                                    {static_cast<int>(ToolbarControl::ClearRing), "button"},
                                                    {static_cast<int>(ToolbarControl::MessageLog), "button"}}));
    EXPECT_EQ(Sentences(DltsListing(), "dlt").size(), 1u);
    EXPECT_EQ(Sentences(VersionListing("1.2.3", "h"), "extcap").size(), 1u);
    // Without a help to name (a Windows zip), no empty one.
    const auto helpless = Sentences(VersionListing("1.2.3", ""), "extcap");
    ASSERT_EQ(helpless.size(), 1u);
    EXPECT_EQ(helpless[0].count("help"), 0u);
}

// The options as Wireshark passes them for their defaults: a boolean as
// `--call value`, a boolflag as `--call` when on, a string as `--call value`,
// a selector as `--call` and its default value.
std::vector<std::string> DefaultArguments(const std::vector<std::map<std::string, std::string>>& args) {
    std::vector<std::string> argv;
    const auto values = Sentences(ConfigListing(), "value");
    for (const auto& arg : args) {
        const std::string& type = arg.at("type");
        std::string value = arg.count("default") ? arg.at("default") : "";
        if (type == "selector") {
            for (const auto& choice : values) {
                if (choice.at("arg") == arg.at("number") && choice.at("default") == "true") value = choice.at("value");
            }
        }
        if (type == "boolflag") {
            if (value == "true") argv.push_back(arg.at("call"));
        } else if (!value.empty()) {
            argv.insert(argv.end(), {arg.at("call"), value});
        }
    }
    return argv;
}

TEST(ExtcapListing, TheOfferedOptionsComeBackAsTheirValues) {
    const auto args = Sentences(ConfigListing(), "arg");
    ASSERT_EQ(args.size(), 9u);
    std::map<std::string, std::string> types;
    for (const auto& arg : args) types[arg.at("call")] = arg.at("type");
    EXPECT_EQ(types, (std::map<std::string, std::string>{{"--commands", "boolean"},
                                                         {"--daq", "boolean"},
                                                         {"--stim", "boolean"},
                                                         {"--clear", "boolflag"},
                                                         {"--ccp-ids", "string"},
                                                         {"--buffer", "string"},
                                                         {"--daq-id", "selector"},
                                                         {"--daq-timestamp", "string"},
                                                         {"--byte-order", "selector"}}));

    const Parse defaults = ParseArgs(CaptureWith(DefaultArguments(args)));
    ASSERT_TRUE(defaults.request) << defaults.error;
    const ExtcapRequest& r = *defaults.request;
    EXPECT_TRUE(r.commands && r.daq && r.stim);
    EXPECT_FALSE(r.clear);
    EXPECT_EQ(r.ccpMasterId, 0x7E0u);
    EXPECT_EQ(r.ccpSlaveId, 0x7E1u);
    EXPECT_EQ(r.bufferBytes, std::size_t{64} << 20);
    // By default the capture says how DAQ decodes.
    EXPECT_FALSE(r.daqSettings.AnyGiven());
    // Nothing passed at all (an extcap run by hand) means the same.
    const ExtcapRequest bare = *ParseArgs(kCapture).request;
    EXPECT_EQ(std::make_tuple(bare.commands, bare.daq, bare.stim, bare.clear, bare.ccpMasterId, bare.bufferBytes),
              std::make_tuple(r.commands, r.daq, r.stim, r.clear, r.ccpMasterId, r.bufferBytes));

    const ExtcapRequest chosen = *ParseArgs(CaptureWith({"--commands", "false", "--daq", "FALSE", "--stim", "true",
                                                         "--clear", "--ccp-ids", "0x18DA00F1,256", "--buffer", "8M",
                                                         "--daq-id", "word", "--daq-timestamp", "2,10us",
                                                         "--byte-order", "motorola"}))
                                      .request;
    EXPECT_EQ(daq::SettingsAsOptions(chosen.daqSettings), "--daq-id word --daq-timestamp 2,10us --byte-order motorola");
    EXPECT_FALSE(chosen.commands);
    EXPECT_FALSE(chosen.daq);
    EXPECT_TRUE(chosen.stim);
    EXPECT_TRUE(chosen.clear);
    EXPECT_EQ(chosen.ccpMasterId, 0x18DA00F1u);
    EXPECT_EQ(chosen.ccpSlaveId, 256u);
    EXPECT_EQ(chosen.bufferBytes, std::size_t{8} << 20);
}

// The options dialog checks a string's form against its validation before
// the capture starts: the form it lets through is the one the extcap takes
// (ranges, such as a buffer of at least 2M, are the extcap's own to check).
TEST(ExtcapListing, ValidationAgreesWithTheExtcap) {
    std::map<std::string, std::string> validation;
    for (const auto& arg : Sentences(ConfigListing(), "arg")) {
        if (arg.count("validation")) validation[arg.at("call")] = arg.at("validation");
    }
    ASSERT_EQ(validation.size(), 3u);
    const std::pair<const char*, const char*> values[] = {
        {"--ccp-ids", "0x7E0,0x7E1"}, {"--ccp-ids", "2016,2017"}, {"--ccp-ids", "0x7E0"},
        {"--ccp-ids", "0x7E0;0x7E1"}, {"--buffer", "64M"},        {"--buffer", "1GiB"},
        {"--buffer", "4096k"},        {"--buffer", "64 M"},       {"--buffer", "1.5G"},
        {"--daq-timestamp", "4"},     {"--daq-timestamp", "2,10us"}, {"--daq-timestamp", "1,100ps"},
        {"--daq-timestamp", ""},      {"--daq-timestamp", "3"},      {"--daq-timestamp", "4,"},
        {"--daq-timestamp", "2,10 us"},
    };
    for (const auto& [call, value] : values) {
        const bool passes = std::regex_match(value, std::regex(validation.at(call)));
        const bool taken = ParseArgs(CaptureWith({call, value})).request.has_value();
        EXPECT_EQ(passes, taken) << call << " " << value;
    }
}

TEST(ExtcapListing, ACaptureFilterIsRefusedWithAReason) {
    EXPECT_EQ(CaptureFilterVerdict(""), "");
    EXPECT_NE(CaptureFilterVerdict("udp port 5555").find("takes no capture filter"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::tools

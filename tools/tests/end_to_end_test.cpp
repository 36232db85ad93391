// The simulator's session through the library into the monitor, as real
// processes, in every output format, checked against what the simulator's
// producers logged. Every test here uses the capture area of this build.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/text_forms.h"
#include "support/csv_reader.h"
#include "support/jsonl_reader.h"
#include "support/sim_log_reader.h"
#include "support/test_files.h"
#include "support/tool_process.h"
#include "support/tshark_reader.h"

namespace tamsel::tools {
namespace {

using test::BytesOfHex;
using test::ParseJsonl;
using test::ReadFile;
using test::TempDir;
using test::ToolProcess;

const std::string kMonitor = TAMSEL_MONITOR_PATH;
const std::string kSim = TAMSEL_SIM_PATH;
const std::string kRingFiller = TAMSEL_RING_FILLER_PATH;
const std::string kProducer = TAMSEL_TEST_PRODUCER_PATH;

const std::vector<std::string> kTrickyComments = {
    "quotes \"like this\"", "back\\slash\\", "commas, here,,", "tab\tand\ttabs", "all \"of\", \\ them\t!"};

using Item = test::LoggedItem;
using Logged = test::SimLog;
using test::ReadSimLog;

using test::ExpectMatchesSimLog;

struct Session {
    std::string outputPath;
    Logged logged;
    std::string monitorStderr;
};

// Starts the monitor, waits until it has switched capture on, runs the
// simulator to its end, then stops the monitor with `stopSignal`: it drains
// what is still waiting and exits.
void RunSession(const TempDir& dir, const std::string& format, const std::vector<std::string>& extra,
                Session* session, int stopSignal = SIGTERM) {
    session->outputPath = dir.File("out." + format);
    const std::string logPath = dir.File("sim.log");
    std::vector<std::string> monitorArgs = {kMonitor, "--all", "--clear", "--format", format, "--output",
                                            session->outputPath};
    monitorArgs.insert(monitorArgs.end(), extra.begin(), extra.end());
    auto monitor = ToolProcess::Start(monitorArgs);
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();

    std::vector<std::string> simArgs = {kSim, "--duration", "0.4", "--rate", "100", "--log", logPath};
    for (const std::string& comment : kTrickyComments) {
        simArgs.push_back("--comment");
        simArgs.push_back(comment);
    }
    const test::RunResult sim = test::RunTool(simArgs);
    ASSERT_EQ(sim.exitCode, 0) << sim.stderrText;

    monitor->Signal(stopSignal);
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
    session->monitorStderr = monitor->StderrSoFar();
    session->logged = ReadSimLog(logPath);
}

TEST(EndToEnd, JsonlCarriesTheWholeSessionDecoded) {
    TempDir dir;
    Session session;
    RunSession(dir, "jsonl", {}, &session);
    if (HasFatalFailure()) return;
    const auto objects = ParseJsonl(ReadFile(session.outputPath));
    std::vector<Item> seen;
    std::int64_t lastTime = 0;
    int errors = 0, crms = 0;
    std::size_t records = 0;
    for (const nlohmann::json& o : objects) {
        ASSERT_NE(o["kind"], "OVERFLOW");
        // A note of the decoder is no record.
        if (o["kind"] == "NOTE") continue;
        ++records;
        EXPECT_EQ(o["clock"], "switch_on");
        EXPECT_GE(o["time_ms"].get<std::int64_t>(), lastTime) << o.dump();
        lastTime = o["time_ms"];
        const std::string bytes = BytesOfHex(o["hex"]);
        EXPECT_EQ(o["length"], bytes.size());
        if (o["type"] == 2) {
            EXPECT_EQ(bytes, o["text"].get<std::string>() + std::string(1, '\0'));
            seen.push_back(Item{2, o["text"]});
        } else {
            seen.push_back(Item{o["type"], bytes});
        }
        if (o["kind"] == "RES") EXPECT_FALSE(o["answers"].is_null()) << o.dump();
        if (o["kind"] == "ERR") {
            ++errors;
            EXPECT_EQ(o["name"], "ERR_ACCESS_LOCKED");
            EXPECT_EQ(o["answers"], "DOWNLOAD");
        }
        if (o["kind"] == "CRM") {
            ++crms;
            EXPECT_EQ(o["name"], "acknowledge");
            EXPECT_FALSE(o["answers"].is_null()) << o.dump();
        }
    }
    EXPECT_EQ(errors, 1);
    EXPECT_GE(crms, 10);
    ExpectMatchesSimLog(seen, session.logged);
    EXPECT_NE(session.monitorStderr.find("tamsel-monitor: " + std::to_string(records) + " records in"),
              std::string::npos)
        << session.monitorStderr;
}

// SIGHUP (the terminal closed) ends the run as SIGTERM does.
TEST(EndToEnd, CsvCarriesTheWholeSessionUpToAHangup) {
    TempDir dir;
    Session session;
    RunSession(dir, "csv", {}, &session, SIGHUP);
    if (HasFatalFailure()) return;
    const auto rows = test::ReadCsv(ReadFile(session.outputPath));
    ASSERT_GT(rows.size(), 1u);
    const std::vector<std::string>& header = rows[0];
    const auto column = [&](const char* name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::size_t type = column("type"), text = column("text"), hex = column("hex"), kind = column("kind");
    ASSERT_LT(hex, header.size());
    std::vector<Item> seen;
    std::size_t notes = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), header.size());
        if (rows[i][kind] == "NOTE") {
            ++notes;
            continue;
        }
        const int t = std::stoi(rows[i][type]);
        seen.push_back(Item{t, t == 2 ? rows[i][text] : BytesOfHex(rows[i][hex])});
    }
    ExpectMatchesSimLog(seen, session.logged);
    EXPECT_NE(session.monitorStderr.find("tamsel-monitor: " + std::to_string(rows.size() - 1 - notes) + " records in"),
              std::string::npos)
        << session.monitorStderr;
}

TEST(EndToEnd, TextShowsEveryRecordWithFullPayloads) {
    TempDir dir;
    Session session;
    RunSession(dir, "text", {"--full"}, &session);
    if (HasFatalFailure()) return;
    const std::regex packetLine(R"(^ *-?\d+\.\d{3}  (XCP S->M|XCP M->S|CCP M->S|CCP S->M)  .* +(\d+)  ((?:[0-9A-F]{2} ?)+)$)");
    const std::regex commentLine(R"(^ *-?\d+\.\d{3}  comment   (.*)$)");
    const std::regex noteLine(R"(^ *-?\d+\.\d{3}  note      DAQ: .*$)");
    // A DAQ or STIM packet decoded shows its values, not its bytes.
    const std::regex daqLine(R"(^ *-?\d+\.\d{3}  (XCP S->M|XCP M->S|CCP S->M)  (DAQ|STIM) list \d+ odt \d+( t=\d+)?( \S+=\S+)*$)");
    const std::map<std::string, int> types = {{"XCP S->M", 0}, {"XCP M->S", 1}, {"CCP M->S", 3}, {"CCP S->M", 4}};
    std::istringstream lines(ReadFile(session.outputPath));
    std::string line;
    std::vector<Item> seen;
    std::vector<std::string> visibleComments;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, commentLine)) {
            seen.push_back(Item{2, ""});
            visibleComments.push_back(m[1]);
        } else if (std::regex_match(line, noteLine)) {
            continue;
        } else if (std::regex_match(line, m, daqLine)) {
            seen.push_back(Item{types.at(m[1]), ""});
        } else if (std::regex_match(line, m, packetLine)) {
            std::string hex = m[3];
            hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
            std::string bytes = BytesOfHex(hex);
            EXPECT_EQ(std::to_string(bytes.size()), m[2].str()) << line;
            seen.push_back(Item{types.at(m[1]), bytes});
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    // Text shows comments escaped; compare them as such.
    std::size_t comment = 0;
    for (Item& item : session.logged.master) {
        if (item.type != 2) continue;
        ASSERT_LT(comment, visibleComments.size());
        EXPECT_EQ(visibleComments[comment++], VisibleText(item.bytes));
        item.bytes.clear();
    }
    // Every DAQ and STIM packet of the simulator decodes, and shows its values
    // in place of its bytes.
    std::size_t decoded = 0;
    const auto isDaqOrStim = [](const Item& item) {
        const auto first = static_cast<unsigned char>(item.bytes[0]);
        return (item.type == 0 && first < 0xFC) || (item.type == 1 && first < 0xC0) || (item.type == 4 && first < 0xFE);
    };
    for (std::vector<Item>* side : {&session.logged.master, &session.logged.slave}) {
        for (Item& item : *side) {
            if (item.type == 2 || item.bytes.empty() || !isDaqOrStim(item)) continue;
            item.bytes.clear();
            ++decoded;
        }
    }
    EXPECT_GT(decoded, 10u);
    ExpectMatchesSimLog(seen, session.logged);
}

TEST(EndToEnd, PcapngReadBackByTshark) {
    if (!test::TsharkAvailable()) GTEST_FAIL() << "tshark is not installed (the native stage installs it)";
    TempDir dir;
    Session session;
    RunSession(dir, "pcapng", {"--ccp-ids", "0x600,0x601"}, &session);
    if (HasFatalFailure()) return;
    const auto frames = test::TsharkFrames(
        session.outputPath, {"frame.number", "frame.interface_id", "frame.comment", "ip.src", "udp.payload",
                             "can.id", "data.data"});
    std::vector<Item> seen;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const nlohmann::json& f = frames[i];
        EXPECT_EQ(f["frame.number"], std::to_string(i + 1));
        const std::string interfaceId = f["frame.interface_id"];
        if (interfaceId == "0") {
            const std::string payload = BytesOfHex(f["udp.payload"]);
            ASSERT_GE(payload.size(), 4u);
            const std::size_t len = static_cast<unsigned char>(payload[0]) | static_cast<unsigned char>(payload[1]) << 8;
            EXPECT_EQ(len, payload.size() - 4);
            seen.push_back(Item{f["ip.src"] == "192.0.2.1" ? 1 : 0, payload.substr(4)});
        } else if (interfaceId == "1") {
            EXPECT_TRUE(f["can.id"] == "1536" || f["can.id"] == "1537") << f.dump();
            seen.push_back(Item{f["can.id"] == "1536" ? 3 : 4, BytesOfHex(f["data.data"])});
        } else {
            ASSERT_TRUE(f.contains("frame.comment")) << f.dump();
            // A note of the decoder (its first byte 0) is no record.
            if (std::string(f.value("data.data", "")).rfind("00", 0) == 0) continue;
            seen.push_back(Item{2, f["frame.comment"]});
        }
    }
    ExpectMatchesSimLog(seen, session.logged);
}

TEST(EndToEnd, CountStopsTheMonitorByItself) {
    TempDir dir;
    const std::string out = dir.File("out.jsonl");
    auto monitor = ToolProcess::Start({kMonitor, "--clear", "--count", "5", "--format", "jsonl", "-o", out});
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    const test::RunResult sim = test::RunTool({kSim, "--duration", "0.2", "--comment", "first"});
    EXPECT_EQ(sim.exitCode, 0) << sim.stderrText;
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
    const auto objects = ParseJsonl(ReadFile(out));
    ASSERT_EQ(objects.size(), 5u);
    EXPECT_EQ(objects[0]["text"], "first");
    EXPECT_EQ(objects[1]["text"], "XCP: connect and identify");
    EXPECT_EQ(objects[2]["name"], "CONNECT");
    EXPECT_EQ(objects[3]["kind"], "RES");
    EXPECT_EQ(objects[3]["answers"], "CONNECT");
    EXPECT_EQ(objects[4]["seq"], 5);
    EXPECT_NE(monitor->StderrSoFar().find("tamsel-monitor: 5 records in"), std::string::npos);
}

TEST(EndToEnd, DurationStopsAnIdleMonitor) {
    const auto start = std::chrono::steady_clock::now();
    const test::RunResult run = test::RunTool({kMonitor, "--duration", "0.5"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    EXPECT_NE(run.stderrText.find("tamsel-monitor: 0 records in"), std::string::npos) << run.stderrText;
}

TEST(EndToEnd, OverflowMarkerComesLastWithRawTicksWhenNotSwitching) {
    TempDir dir;
    auto filler = ToolProcess::Start({kRingFiller});
    ASSERT_TRUE(filler->WaitForStderrLine("filled ")) << filler->StderrSoFar();
    const std::string report = filler->StderrSoFar();
    const int filled = std::stoi(report.substr(report.find("filled ") + 7));
    ASSERT_GT(filled, 1000);

    const std::string out = dir.File("out.jsonl");
    const test::RunResult monitor = test::RunTool(
        {kMonitor, "--no-switch", "--count", std::to_string(filled + 1), "--format", "jsonl", "-o", out});
    filler->CloseStdin();
    EXPECT_EQ(filler->Wait(), 0);
    ASSERT_EQ(monitor.exitCode, 0) << monitor.stderrText;
    EXPECT_NE(monitor.stderrText.find("raw ticks"), std::string::npos) << monitor.stderrText;
    EXPECT_NE(monitor.stderrText.find("1 overflow run"), std::string::npos) << monitor.stderrText;

    const auto objects = ParseJsonl(ReadFile(out));
    ASSERT_EQ(objects.size(), static_cast<std::size_t>(filled + 1));
    EXPECT_EQ(objects.front()["text"], "before the overflow");
    EXPECT_EQ(objects.front()["clock"], "raw_tick");
    EXPECT_EQ(objects[1]["kind"], "DAQ");
    EXPECT_EQ(objects[1]["pid"], 1);
    EXPECT_EQ(objects.back()["kind"], "OVERFLOW");
    EXPECT_GE(objects.back()["time_ms"], objects[filled - 1]["time_ms"]);
}

// Colour only on a terminal, and never with NO_COLOR set. `script` (util-linux)
// gives the monitor a terminal; the ring filler gives it records to show.
TEST(EndToEnd, ColourOnATerminalUnlessNoColor) {
    TempDir dir;
    auto filler = ToolProcess::Start({kRingFiller});
    ASSERT_TRUE(filler->WaitForStderrLine("filled ")) << filler->StderrSoFar();
    const auto onTerminal = [&](const std::string& env, const std::string& name) {
        const std::string out = dir.File(name);
        const std::string command = env + " '" + kMonitor + "' --no-switch --count 3";
        const test::RunResult run = test::RunTool({"/usr/bin/script", "-qec", command, "/dev/null"}, out);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        return ReadFile(out);
    };
    const std::string coloured = onTerminal("env -u NO_COLOR", "tty.txt");
    const std::string plain = onTerminal("env NO_COLOR=1", "tty-no-color.txt");
    const test::RunResult piped = test::RunTool({kMonitor, "--no-switch", "--count", "3"}, dir.File("pipe.txt"));
    filler->CloseStdin();
    EXPECT_EQ(filler->Wait(), 0);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_NE(coloured.find("\x1b["), std::string::npos) << coloured;
    EXPECT_NE(plain.find("DAQ pid=1"), std::string::npos) << plain;
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    const std::string pipedText = ReadFile(dir.File("pipe.txt"));
    EXPECT_NE(pipedText.find("DAQ pid=1"), std::string::npos) << pipedText;
    EXPECT_EQ(pipedText.find('\x1b'), std::string::npos) << pipedText;
}

TEST(BadUse, OneLineErrorAndNoFileLeft) {
    TempDir dir;
    const std::string out = dir.File("never.jsonl");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* mentions;
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "--bogus"},
        {{"--count", "abc"}, 2, "--count"},
        {{"--count", "0"}, 2, "--count"},
        {{"--count", "-3"}, 2, "--count"},
        {{"--duration", "soon"}, 2, "--duration"},
        {{"--duration", "-1"}, 2, "--duration"},
        {{"--format", "xml"}, 2, "xml"},
        {{"--ccp-ids", "0x7E0"}, 2, "--ccp-ids"},
        {{"--ccp-ids", "0x7E0,0x40000000"}, 2, "--ccp-ids"},
        {{"--no-switch", "--all"}, 2, "--no-switch"},
        {{"--no-switch", "--clear"}, 2, "--no-switch"},
        {{"--ccp-ids", "0o7,1"}, 2, "--ccp-ids"},
        {{"--buffer", "1M"}, 2, "--buffer"},
        {{"--timeout", "0"}, 2, "--timeout"},
        {{"--daq-id", "pid"}, 2, "--daq-id"},
        {{"--daq-timestamp", "8"}, 2, "--daq-timestamp"},
        {{"--byte-order", "little"}, 2, "--byte-order"},
        {{"stray"}, 2, "stray"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kMonitor, "--output", out};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const test::RunResult run = test::RunTool(argv);
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.stderrText;
        EXPECT_EQ(std::count(run.stderrText.begin(), run.stderrText.end(), '\n'), 1) << run.stderrText;
        EXPECT_EQ(run.stderrText.rfind("tamsel-monitor: ", 0), 0u) << run.stderrText;
        EXPECT_NE(run.stderrText.find(c.mentions), std::string::npos) << run.stderrText;
        EXPECT_FALSE(test::FileExists(out));
        std::remove(out.c_str());
    }
    const test::RunResult sim = test::RunTool({kSim, "--rate", "fast"});
    EXPECT_EQ(sim.exitCode, 2);
    EXPECT_EQ(std::count(sim.stderrText.begin(), sim.stderrText.end(), '\n'), 1) << sim.stderrText;
}

TEST(BadUse, UnwritableOutputIsARuntimeError) {
    TempDir dir;
    for (const std::string& path : {dir.File("missing-dir/out.jsonl"), dir.Path()}) {
        const test::RunResult run = test::RunTool({kMonitor, "--format", "jsonl", "--output", path});
        EXPECT_EQ(run.exitCode, 1) << run.stderrText;
        EXPECT_EQ(std::count(run.stderrText.begin(), run.stderrText.end(), '\n'), 1) << run.stderrText;
        EXPECT_NE(run.stderrText.find("cannot write " + path), std::string::npos) << run.stderrText;
    }
    EXPECT_FALSE(test::FileExists(dir.File("missing-dir")));

    // A write that fails mid-run ends the run at once; a device is not removed.
    const test::RunResult full = test::RunTool({kMonitor, "--format", "csv", "--output", "/dev/full", "--duration", "30"});
    EXPECT_EQ(full.exitCode, 1) << full.stderrText;
    EXPECT_NE(full.stderrText.find("cannot write /dev/full: No space left on device"), std::string::npos)
        << full.stderrText;
    EXPECT_TRUE(test::FileExists("/dev/full"));
}

TEST(BadUse, HelpListsEveryOption) {
    TempDir dir;
    const test::RunResult run = test::RunTool({kMonitor, "--help"}, dir.File("help.txt"));
    EXPECT_EQ(run.exitCode, 0);
    const std::string help = ReadFile(dir.File("help.txt"));
    for (const char* option : {"--commands", "--no-commands", "--daq", "--no-daq", "--stim", "--no-stim", "--all",
                               "--clear", "--no-switch", "--count", "--duration", "--format", "--output", "--full",
                               "--ccp-ids", "--buffer", "--timeout", "--stats", "--quiet", "--help", "--daq-id",
                               "--daq-timestamp", "--byte-order", "signals"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option << "\n" << help;
    }
}

}  // namespace
}  // namespace tamsel::tools

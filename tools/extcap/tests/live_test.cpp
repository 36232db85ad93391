// tamsel-extcap as Wireshark meets it, on this build's capture area: tshark
// (Debian's, headless) finds it in its personal extcap folder and captures
// from it while producers log; or the test stands in Wireshark's place, with
// the fifo and the toolbar's pipes, where tshark cannot go (the toolbar, a
// reader that goes away).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder/captured_record.h"
#include "pipeline/area_objects.h"
#include "same_as_jsonl.h"
#include "support/jsonl_reader.h"
#include "support/sim_log_reader.h"
#include "support/test_files.h"
#include "support/tool_process.h"
#include "support/write_records.h"
#include "tshark_lua.h"
#include "wireshark_side.h"

namespace tamsel::tools {
namespace {

using test::ReadFile;
using test::TempDir;
using test::ToolProcess;
using test::Value;

const std::string kExtcap = TAMSEL_EXTCAP_PATH;
const std::string kSim = TAMSEL_SIM_PATH;
const std::string kMonitor = TAMSEL_MONITOR_PATH;
const std::string kProducer = TAMSEL_TEST_PRODUCER_PATH;

// A home directory in which this tshark finds this build's extcap in its
// personal extcap folder: ~/.config/wireshark/extcap up to Wireshark 4.1,
// ~/.local/lib/wireshark/extcap from 4.2 on.
class WiresharkHome {
public:
    WiresharkHome() {
        for (const char* folder : {".config/wireshark/extcap", ".local/lib/wireshark/extcap"}) {
            const std::filesystem::path dir = std::filesystem::path(dir_.Path()) / folder;
            std::filesystem::create_directories(dir);
            std::filesystem::create_symlink(kExtcap, dir / "tamsel-extcap");
        }
    }
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
};

// The area's options as the area holds them; nullopt when it cannot be read.
std::optional<AreaOptions> AreaState() { return os::InspectArea(TAMSEL_TEST_TAG).options; }

bool WaitForCapture(bool on) {
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<AreaOptions> state = AreaState();
        if (state && state->enabled == on) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// How many processes run this build's extcap.
int ExtcapProcesses() {
    const std::filesystem::path extcap = std::filesystem::canonical(kExtcap);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && exe == extcap) ++count;
    }
    return count;
}

// A process that holds the capture area, so that it outlives the extcap and
// the test can see whether capture was left on.
class AreaHolder {
public:
    AreaHolder() : process_(ToolProcess::Start({kProducer, "script", "hold:stdin"})) {
        EXPECT_TRUE(process_->WaitForStderrLine("holding")) << process_->StderrSoFar();
    }
    ~AreaHolder() {
        process_->CloseStdin();
        process_->Wait();
    }

private:
    std::unique_ptr<ToolProcess> process_;
};

// What tshark says on standard error besides its own notes: nothing, unless
// the extcap wrote something there (tshark shows it as an error by the
// extcap) or the capture failed.
std::string BeyondTsharksNotes(const std::string& err) {
    static const std::regex kNote(
        R"(^(Capturing on .*|.*\[Main MESSAGE\] -- (Capture started\.|File: .*)|tshark: |\d+ packets? captured)$)");
    std::istringstream lines(err);
    std::string line, rest;
    while (std::getline(lines, line)) {
        if (!line.empty() && !std::regex_match(line, kNote)) rest += line + "\n";
    }
    return rest;
}

// tshark on a thread of its own, as the test logs meanwhile.
class LiveTshark {
public:
    LiveTshark(const WiresharkHome& home, std::vector<std::string> args)
        : thread_([this, &home, args] { run_ = test::RunTsharkWith(home.Dir(), args); }) {}
    ~LiveTshark() {
        if (thread_.joinable()) thread_.join();
    }
    test::TsharkRun Wait() {
        thread_.join();
        return run_;
    }

private:
    test::TsharkRun run_;
    std::thread thread_;
};

std::vector<std::string> FieldArgs(const std::vector<std::string>& fields) {
    std::vector<std::string> args = {"-T", "json", "-e", "_ws.lua.error"};
    for (const std::string& field : fields) args.insert(args.end(), {"-e", field});
    return args;
}

// The record a frame carries, from the dissector's fields: type and bytes
// (a comment's text without its terminating zero, as the simulator logs it).
test::LoggedItem RecordOf(const nlohmann::json& frame) {
    const std::map<std::string, int> types = {{"xcp_s2m", 0}, {"xcp_m2s", 1}, {"ccp_m2s", 3}, {"ccp_s2m", 4}};
    for (const char* protocol : {"tamsel_xcp", "tamsel_ccp"}) {
        const std::string source = Value(frame, std::string(protocol) + ".source");
        if (source != "(none)") {
            return test::LoggedItem{types.at(source), test::BytesOfHex(Value(frame, std::string(protocol) + ".data"))};
        }
    }
    const int type = std::stoi(Value(frame, "tamsel.type"));
    return test::LoggedItem{type, type == 2 ? Value(frame, "tamsel.text") : test::BytesOfHex(Value(frame, "tamsel.data"))};
}

std::vector<std::string> SessionFields() {
    std::vector<std::string> fields = test::DissectorFields();
    for (const char* field : {"tamsel_xcp.source", "tamsel_xcp.data", "tamsel_ccp.source", "tamsel_ccp.data",
                              "tamsel.data"}) {
        fields.push_back(field);
    }
    return fields;
}

TEST(ExtcapInTshark, TsharkListsTheInterface) {
    WiresharkHome home;
    const test::TsharkRun run = test::RunTsharkWith(home.Dir(), {"-D"}, false);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"((^|\n)\d+\. tamsel \(Tamsel capture area \(CCP/XCP\)\)\n)")))
        << run.out;
}

// The simulator's session, live: every record of its own log comes, in
// order, decoded by the dissector as the monitor decodes it, and nothing
// else; tshark's autostop then ends the extcap, which switches capture off.
TEST(ExtcapInTshark, TheSimulatorsSessionArrivesWholeAndDecoded) {
    constexpr int kSeconds = 8;  // the session takes about one; the rest is margin for a slow machine
    WiresharkHome home;
    TempDir dir;
    AreaHolder holder;
    std::vector<std::string> args = {"-i", "tamsel", "-a", "duration:" + std::to_string(kSeconds), "-l",
                                     "-o", "extcap.tamsel.clear:true"};
    for (const std::string& arg : FieldArgs(SessionFields())) args.push_back(arg);
    LiveTshark tshark(home, args);
    ASSERT_TRUE(WaitForCapture(true)) << "the extcap did not switch capture on";
    const auto captureOn = std::chrono::steady_clock::now();
    const test::RunResult sim = test::RunTool({kSim, "--duration", "0.4", "--rate", "100", "--log", dir.File("sim.log"),
                                               "--comment", "quotes \"like this\", \\ and\ttab"});
    ASSERT_EQ(sim.exitCode, 0) << sim.stderrText;
    const test::TsharkRun run = tshark.Wait();
    const auto tsharkEnded = std::chrono::steady_clock::now();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(BeyondTsharksNotes(run.err), "");
    const std::vector<nlohmann::json> frames = test::FramesOfJson(run.out);
    std::vector<test::LoggedItem> seen;
    std::vector<CapturedRecord> records;
    for (const nlohmann::json& frame : frames) {
        ASSERT_NE(Value(frame, "tamsel.kind"), "OVERFLOW");
        // A note of the decoder is no record: the jsonl below has it again.
        if (Value(frame, "tamsel.kind") == "NOTE") continue;
        seen.push_back(RecordOf(frame));
        CapturedRecord record;
        record.type = static_cast<std::uint8_t>(seen.back().type);
        record.bytes.assign(seen.back().bytes.begin(), seen.back().bytes.end());
        if (record.type == 2) record.bytes.push_back(0);
        record.length = static_cast<std::uint16_t>(record.bytes.size());
        records.push_back(record);
    }
    test::ExpectMatchesSimLog(seen, test::ReadSimLog(dir.File("sim.log")));
    // The dissector's fields, record by record, as the monitor's jsonl has them.
    const auto lines = test::ParseJsonl(test::WriteRecords(OutputFormat::Jsonl, records, SessionInfo{}, dir.File("j")));
    ASSERT_EQ(lines.size(), frames.size());
    test::SameAsJsonl same;
    for (std::size_t i = 0; i < frames.size(); ++i) same.Expect(frames[i], lines[i]);

    // The autostop came kSeconds after the capture started, a little before
    // capture was on; tshark returns once the extcap has ended.
    const double stopSeconds = std::chrono::duration<double>(tsharkEnded - captureOn).count() - kSeconds;
    std::printf("tshark and the extcap ended %.3f s after the autostop was due\n", stopSeconds);
    EXPECT_LT(stopSeconds, 5.0);
    EXPECT_EQ(ExtcapProcesses(), 0);
    const std::optional<AreaOptions> state = AreaState();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->enabled) << "capture left on";
}

// The options of --extcap-config, set as tshark preferences, reach the
// capture: DAQ off leaves out XCP and CCP DAQ; CCP frames carry the chosen
// CAN identifiers (which the dissector is told as well).
TEST(ExtcapInTshark, TheConfiguredOptionsReachTheCapture) {
    WiresharkHome home;
    AreaHolder holder;
    std::vector<std::string> args = {"-i", "tamsel", "-a", "duration:4", "-l", "-o", "extcap.tamsel.daq:false",
                                     "-o", "extcap.tamsel.ccpids:0x18DA00F1,0x18DAF100",
                                     "-o", "tamsel_ccp.master_id:0x18DA00F1", "-o", "tamsel_ccp.slave_id:0x18DAF100"};
    for (const std::string& arg : FieldArgs({"tamsel_xcp.kind", "tamsel_ccp.kind", "tamsel.kind", "can.id"})) {
        args.push_back(arg);
    }
    LiveTshark tshark(home, args);
    ASSERT_TRUE(WaitForCapture(true));
    const std::optional<AreaOptions> options = AreaState();
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->commands);
    EXPECT_FALSE(options->daq);
    EXPECT_TRUE(options->stim);
    const test::RunResult script = test::RunTool({kProducer, "script", "1:ff00", "0:ff0d000808000101", "0:00010203",
                                                  "1:01aabbcc", "3:0110010000000000", "4:ff00100000000000",
                                                  "4:0011223344556677", "2:656e6400"});
    ASSERT_EQ(script.exitCode, 0) << script.stderrText;
    const test::TsharkRun run = tshark.Wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(BeyondTsharksNotes(run.err), "");

    std::vector<std::string> seen;
    for (const nlohmann::json& frame : test::FramesOfJson(run.out)) {
        std::string kind;
        for (const char* field : {"tamsel_xcp.kind", "tamsel_ccp.kind", "tamsel.kind"}) {
            if (Value(frame, field) != "(none)") kind = Value(frame, field);
        }
        if (Value(frame, "can.id") != "(none)") kind += " " + Value(frame, "can.id");
        seen.push_back(kind);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"CMD", "RES", "STIM", "CMD " + std::to_string(0x18DA00F1),
                                              "CRM " + std::to_string(0x18DAF100), "COMMENT"}));
}

TEST(ExtcapInTshark, ACaptureFilterIsRefusedWithTheReason) {
    WiresharkHome home;
    const test::TsharkRun run =
        test::RunTsharkWith(home.Dir(), {"-i", "tamsel", "-f", "udp port 5555", "-a", "duration:2"}, false);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("takes no capture filter"), std::string::npos) << run.err;
}

// The extcap run as Wireshark runs it, with the test in Wireshark's place.
class ExtcapRun {
public:
    explicit ExtcapRun(std::vector<std::string> options, bool toolbar = true) {
        for (const std::string& fifo : {Fifo(), ToExtcap(), FromExtcap()}) EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        reader_ = std::make_unique<test::FifoReader>(Fifo());
        std::vector<std::string> argv = {kExtcap, "--capture", "--extcap-interface", "tamsel", "--fifo", Fifo()};
        if (toolbar) {
            argv.insert(argv.end(), {"--extcap-control-in", ToExtcap(), "--extcap-control-out", FromExtcap()});
        }
        argv.insert(argv.end(), options.begin(), options.end());
        process_ = ToolProcess::Start(argv);
        if (toolbar) {
            EXPECT_TRUE(reader_->WaitForHeader());
            toolbar_ = std::make_unique<test::ToolbarSide>(ToExtcap(), FromExtcap());
            EXPECT_TRUE(toolbar_->Open());
        }
    }
    std::string Fifo() const { return dir_.File("capture"); }
    std::string ToExtcap() const { return dir_.File("to-extcap"); }
    std::string FromExtcap() const { return dir_.File("from-extcap"); }
    test::FifoReader& Reader() { return *reader_; }
    test::ToolbarSide& Toolbar() { return *toolbar_; }
    ToolProcess& Process() { return *process_; }
    // SIGTERM, as Wireshark ends it; then the capture as a file, for tshark.
    std::string Stop() {
        process_->Signal(SIGTERM);
        EXPECT_EQ(process_->Wait(), 0) << process_->StderrSoFar();
        std::string bytes;
        EXPECT_TRUE(reader_->WaitForEnd(&bytes));
        std::ofstream(dir_.File("capture.pcapng"), std::ios::binary) << bytes;
        return dir_.File("capture.pcapng");
    }

private:
    TempDir dir_;
    std::unique_ptr<test::FifoReader> reader_;
    std::unique_ptr<ToolProcess> process_;
    std::unique_ptr<test::ToolbarSide> toolbar_;
};

std::string LogScript(const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {kProducer, "script"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    const test::RunResult run = test::RunTool(argv);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    return run.stderrText;
}

// The toolbar's Comment field and button log a comment where the user
// pressed it; Clear ring switches capture on afresh with this capture's
// options (DAQ still comes) and its times go on from before.
TEST(ExtcapToolbar, ACommentLandsInTheCaptureAndClearRingKeepsItGoing) {
    AreaHolder holder;
    ExtcapRun extcap({"--clear"});
    ASSERT_TRUE(extcap.Toolbar().WaitFor(ControlCommand::Add, "capture on (commands, DAQ, STIM)"));
    // Capture has been on a while at the clear: a clock that started again
    // would put what follows before what came first.
    LogScript({"sleep:300", "1:ff00", "0:00010203"});
    ASSERT_TRUE(extcap.Reader().WaitForPackets(2));
    ASSERT_TRUE(extcap.Toolbar().Send(ToolbarControl::CommentText, "valve 3 opened"));
    ASSERT_TRUE(extcap.Toolbar().Send(ToolbarControl::LogComment));
    ASSERT_TRUE(extcap.Toolbar().WaitFor(ControlCommand::Add, "comment logged: valve 3 opened"));
    ASSERT_TRUE(extcap.Reader().WaitForPackets(3));
    ASSERT_TRUE(extcap.Toolbar().Send(ToolbarControl::ClearRing));
    ASSERT_TRUE(extcap.Toolbar().WaitFor(ControlCommand::Add, "ring cleared"));
    LogScript({"0:00040506", "2:656e6400"});
    ASSERT_TRUE(extcap.Reader().WaitForPackets(5));
    const std::string capture = extcap.Stop();
    EXPECT_EQ(extcap.Process().StderrSoFar(), "");

    const auto frames = test::DissectedFrames(
        capture, {"frame.time_epoch", "tamsel_xcp.kind", "tamsel_xcp.data", "tamsel.kind", "tamsel.text"});
    std::vector<std::string> seen;
    double lastTime = 0;
    for (const nlohmann::json& frame : frames) {
        const double time = std::stod(Value(frame, "frame.time_epoch"));
        EXPECT_GE(time, lastTime) << frame.dump();
        lastTime = time;
        seen.push_back(Value(frame, "tamsel_xcp.kind") != "(none)"
                           ? Value(frame, "tamsel_xcp.kind") + " " + Value(frame, "tamsel_xcp.data")
                           : Value(frame, "tamsel.kind") + " " + Value(frame, "tamsel.text"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"CMD ff00", "DAQ 00010203", "COMMENT valve 3 opened", "DAQ 00040506",
                                              "COMMENT end"}));
    const std::optional<AreaOptions> state = AreaState();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->enabled);
}

// Capture already on for another consumer: the toolbar warns of it, and the
// extcap leaves capture on at the end.
TEST(ExtcapToolbar, ASecondConsumerIsWarnedOfAndItsCaptureLeftOn) {
    AreaHolder holder;
    auto monitor = ToolProcess::Start({kMonitor, "--clear", "--quiet", "--output", "/dev/null"});
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    {
        ExtcapRun extcap({});
        EXPECT_TRUE(extcap.Toolbar().WaitFor(ControlCommand::WarningMessage, "Capture was already on"));
        extcap.Stop();
        EXPECT_EQ(extcap.Process().StderrSoFar(), "");
    }
    const std::optional<AreaOptions> state = AreaState();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->enabled) << "the extcap switched off the monitor's capture";
    monitor->Signal(SIGTERM);
    EXPECT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
}

TEST(ExtcapPipes, AReaderThatGoesAwayEndsTheCaptureQuietly) {
    AreaHolder holder;
    ExtcapRun extcap({}, false);
    ASSERT_TRUE(extcap.Reader().WaitForHeader());
    extcap.Reader().Close();
    // The extcap learns of it when it next writes.
    LogScript({"1:ff00", "0:ff00", "2:656e6400"});
    EXPECT_EQ(extcap.Process().Wait(), 0);
    EXPECT_EQ(extcap.Process().StderrSoFar(), "");
    EXPECT_TRUE(WaitForCapture(false)) << "capture left on";
}

// Before the capture starts: one line on standard error, exit 1, nothing on
// standard output.
TEST(ExtcapPipes, WhatCannotStartSaysWhyInOneLine) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"--extcap-interfaces", "--frobnicate"}, "--frobnicate"},
        {{"--capture", "--extcap-interface", "eth0", "--fifo", dir.File("f")}, "unknown interface 'eth0'"},
        {{"--capture", "--extcap-interface", "tamsel", "--fifo", dir.File("f"), "--daq", "maybe"}, "--daq"},
        {{"--capture", "--extcap-interface", "tamsel", "--fifo", dir.File("missing")},
         "cannot open the fifo " + dir.File("missing") + ": No such file or directory"},
        {{"--capture", "--extcap-interface", "tamsel", "--fifo", dir.Path()}, "Is a directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kExtcap};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto process = ToolProcess::Start(argv, ToolProcess::kStdoutPipe);
        const std::string out = process->ReadStdoutToEnd();
        EXPECT_EQ(process->Wait(), 1) << ::testing::PrintToString(c.args);
        const std::string& err = process->StderrSoFar();
        EXPECT_TRUE(err.rfind("tamsel-extcap: ", 0) == 0) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(out, "");
    }
}

// An extcap that ends with an error before writing anything opens the fifo
// and closes it again, so that Wireshark's reader, waiting for the capture's
// header, sees the end and shows the error (tshark 4.0 may otherwise hang).
TEST(ExtcapPipes, AnErrorLetsTheFifosReaderGo) {
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--daq", "maybe"},
                                                 std::vector<std::string>{"--extcap-capture-filter", "udp"},
                                                 std::vector<std::string>{"--frobnicate"}}) {
        TempDir dir;
        const std::string fifo = dir.File("capture");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        test::FifoReader reader(fifo);
        std::vector<std::string> argv = {kExtcap, "--capture", "--extcap-interface", "tamsel", "--fifo", fifo};
        argv.insert(argv.end(), bad.begin(), bad.end());
        auto process = ToolProcess::Start(argv);
        EXPECT_EQ(process->Wait(), 1) << ::testing::PrintToString(bad);
        std::string bytes;
        EXPECT_TRUE(reader.WaitForEnd(&bytes)) << "the reader still waits: " << ::testing::PrintToString(bad);
        EXPECT_EQ(bytes, "");
    }
}

}  // namespace
}  // namespace tamsel::tools

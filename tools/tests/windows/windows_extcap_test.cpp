// tamsel-extcap.exe as Wireshark for Windows meets it, with the test in
// Wireshark's place: its answers to Wireshark's questions, byte for byte; one
// line on standard error for whatever cannot start; a capture into a named
// pipe that the test serves, ended by terminating it; a reader that goes away;
// and the interface toolbar over named pipes. (The capture as tshark and the
// dissector read it: tools.windows.same_on_linux.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "extcap/extcap_listing.h"
#include "windows/windows_tools.h"

namespace tamsel::tools::test {
namespace {

// Its standard output and error, and how it ended.
struct Answer {
    int exitCode = -1;
    std::string out, err;
};

Answer Ask(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kExtcap};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = ToolProcess::Start(argv, ToolProcess::kStdoutPipe);
    Answer answer;
    answer.out = process->ReadStdoutToEnd();
    answer.exitCode = process->Wait();
    answer.err = process->StderrSoFar();
    return answer;
}

// The blocks of a pcapng, end to end: their types, or the failure that stops them.
std::vector<std::uint32_t> BlockTypes(const std::string& bytes) {
    std::vector<std::uint32_t> types;
    std::size_t at = 0;
    while (at + 12 <= bytes.size()) {
        std::uint32_t type = 0, length = 0, trailer = 0;
        std::memcpy(&type, bytes.data() + at, 4);
        std::memcpy(&length, bytes.data() + at + 4, 4);
        EXPECT_GE(length, 12u);
        EXPECT_LE(at + length, bytes.size()) << "block " << types.size() << " runs past the end";
        if (length < 12 || at + length > bytes.size()) break;
        std::memcpy(&trailer, bytes.data() + at + length - 4, 4);
        EXPECT_EQ(trailer, length) << "block " << types.size();
        types.push_back(type);
        at += length;
    }
    EXPECT_EQ(at, bytes.size()) << "bytes after the last whole block";
    return types;
}

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kEnhancedPacket = 6;

std::size_t Packets(const std::vector<std::uint32_t>& types) {
    return static_cast<std::size_t>(std::count(types.begin(), types.end(), kEnhancedPacket));
}

// Wireshark reads the sentences line by line: what the Linux build prints,
// with line feeds only; and without a Help button, as no docs/extcap.md lies
// beside the build tree's program.
TEST(ExtcapAnswers, EachIsTheSentencesOfTheListingWithLineFeedsOnly) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"--extcap-interfaces"}, InterfacesListing(TAMSEL_TOOLS_VERSION, "")},
        {{"--extcap-version=4.2", "--extcap-interfaces"}, InterfacesListing(TAMSEL_TOOLS_VERSION, "")},
        {{"--extcap-version"}, VersionListing(TAMSEL_TOOLS_VERSION, "")},
        {{"--extcap-interface", "tamsel", "--extcap-dlts"}, DltsListing()},
        {{"--extcap-interface", "tamsel", "--extcap-config"}, ConfigListing()},
        {{"--version"}, std::string("tamsel-extcap ") + TAMSEL_TOOLS_VERSION + "\n"},
    };
    for (const Case& c : cases) {
        const Answer answer = Ask(c.args);
        EXPECT_EQ(answer.exitCode, 0) << ::testing::PrintToString(c.args) << ": " << answer.err;
        EXPECT_EQ(answer.out, c.expected) << ::testing::PrintToString(c.args);
        EXPECT_EQ(answer.err, "");
    }
}

// Before the capture starts: one line on standard error, exit 1, nothing on
// standard output.
TEST(ExtcapAnswers, WhatCannotStartSaysWhyInOneLine) {
    const std::string missing = "\\\\.\\pipe\\tamsel-test-nobody-serves-this";
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"--extcap-interfaces", "--frobnicate"}, "--frobnicate"},
        {{"--capture", "--extcap-interface", "eth0", "--fifo", missing}, "unknown interface 'eth0'"},
        {{"--capture", "--extcap-interface", "tamsel", "--fifo", missing, "--daq", "maybe"}, "--daq"},
        {{"--capture", "--extcap-interface", "tamsel", "--fifo", missing}, "cannot open the fifo " + missing + ": "},
    };
    for (const Case& c : cases) {
        const Answer answer = Ask(c.args);
        EXPECT_EQ(answer.exitCode, 1) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(answer.err.rfind("tamsel-extcap: ", 0) == 0) << answer.err;
        EXPECT_NE(answer.err.find(c.said), std::string::npos) << answer.err;
        EXPECT_EQ(std::count(answer.err.begin(), answer.err.end(), '\n'), 1) << answer.err;
        EXPECT_EQ(answer.out, "");
    }
}

// An error once Wireshark waits on its pipe: the extcap connects and goes
// again, so that the wait ends at once.
TEST(ExtcapAnswers, AnErrorLetsThePipesReaderGo) {
    TempDir dir;
    const std::string fifo = PipePath(dir, "capture");
    FifoReader reader(fifo);
    const Answer answer = Ask({"--capture", "--extcap-interface", "tamsel", "--fifo", fifo, "--daq", "maybe"});
    EXPECT_EQ(answer.exitCode, 1) << answer.err;
    std::string bytes;
    EXPECT_TRUE(reader.WaitForEnd(&bytes)) << "the reader still waits";
    EXPECT_EQ(bytes, "");
}

// Every record of the simulator's session reaches the pipe as it is drained,
// so that terminating the extcap, as Wireshark stops it, loses none of them;
// the pipe then holds whole blocks only.
TEST(ExtcapCaptureOnWindows, TheSimulatorsSessionArrivesWholeBeforeItIsTerminated) {
    TempDir dir;
    ExtcapCapture extcap({"--commands", "true", "--daq", "true", "--stim", "true", "--clear"});
    const RunResult sim = RunTool(SimSession(dir.File("sim.log")));
    ASSERT_EQ(sim.exitCode, 0) << sim.stderrText;
    const SimLog logged = ReadSimLog(dir.File("sim.log"));
    ASSERT_GT(logged.master.size(), 40u);
    ASSERT_GT(logged.slave.size(), 40u);
    const std::size_t records = logged.master.size() + logged.slave.size();
    EXPECT_TRUE(extcap.Reader().WaitForPackets(records));
    const std::string capture = extcap.Terminate();
    EXPECT_EQ(extcap.Process().StderrSoFar(), "");

    const std::vector<std::uint32_t> types = BlockTypes(capture);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], kSectionHeader);
    // Every record, and the decoder's notes beside them.
    EXPECT_EQ(Packets(types), records + NoteFrames(capture));
    // Its section header names the program that wrote it.
    EXPECT_NE(capture.find("tamsel-extcap"), std::string::npos);
    for (const std::string& comment : kComments) {
        EXPECT_NE(capture.find(comment), std::string::npos) << comment;
    }
}

// A reader that goes away ends the capture as a stop does on Linux: quietly,
// with exit status 0, and capture switched off by the extcap that switched it on.
TEST(ExtcapCaptureOnWindows, AReaderThatGoesAwayEndsItQuietlyAndCaptureOff) {
    auto holder = ToolProcess::Start({kProducer, "script", "capture:off", "hold:stdin"});
    ASSERT_TRUE(holder->WaitForStderrLine("holding")) << holder->StderrSoFar();
    {
        ExtcapCapture extcap({});
        extcap.Reader().Close();
        // The extcap learns of it when it next writes.
        const RunResult script = RunTool({kProducer, "script", "1:ff00", "0:ff00", "2:656e6400"});
        ASSERT_EQ(script.exitCode, 0) << script.stderrText;
        EXPECT_EQ(extcap.Process().Wait(), 0) << extcap.Process().StderrSoFar();
        EXPECT_EQ(extcap.Process().StderrSoFar(), "");
    }
    EXPECT_FALSE(CaptureLeftOn());
    holder->CloseStdin();
    EXPECT_EQ(holder->Wait(), 0);
}

// Terminated, as Wireshark stops it on Windows, the extcap leaves the capture
// it switched on on while a producer holds the area: the monitor's
// --switch-off ends it.
TEST(ExtcapCaptureOnWindows, ACaptureLeftOnByATerminatedExtcapIsSwitchedOffByTheMonitor) {
    auto holder = ToolProcess::Start({kProducer, "script", "capture:off", "hold:stdin"});
    ASSERT_TRUE(holder->WaitForStderrLine("holding")) << holder->StderrSoFar();
    {
        ExtcapCapture extcap({"--clear"});
        extcap.Terminate();
    }
    const RunResult off = RunTool({kMonitor, "--switch-off"});
    EXPECT_EQ(off.exitCode, 0) << off.stderrText;
    EXPECT_EQ(off.stderrText.rfind("tamsel-monitor: capture was on (commands, DAQ, STIM), ", 0), 0u) << off.stderrText;
    EXPECT_NE(off.stderrText.find(": switched it off."), std::string::npos) << off.stderrText;
    EXPECT_FALSE(CaptureLeftOn());
    holder->CloseStdin();
    EXPECT_EQ(holder->Wait(), 0);
}

// The toolbar over named pipes: told how capture stands, and a comment typed
// there lands in the capture, UTF-8 as it was typed.
TEST(ExtcapCaptureOnWindows, TheToolbarsCommentLandsInTheCapture) {
    ExtcapCapture extcap({"--clear"}, true);
    ASSERT_TRUE(extcap.Toolbar().WaitFor(ControlCommand::Add, "capture on (commands, DAQ, STIM)"));
    const std::string comment = "Ventil 3 geöffnet, Ωμέγα";
    ASSERT_TRUE(extcap.Toolbar().Send(ToolbarControl::CommentText, comment));
    ASSERT_TRUE(extcap.Toolbar().Send(ToolbarControl::LogComment));
    ASSERT_TRUE(extcap.Toolbar().WaitFor(ControlCommand::Add, "comment logged: " + comment));
    ASSERT_TRUE(extcap.Reader().WaitForPackets(1));
    const std::string capture = extcap.Terminate();
    EXPECT_EQ(Packets(BlockTypes(capture)), 1u);
    EXPECT_NE(capture.find(comment), std::string::npos);
}

}  // namespace
}  // namespace tamsel::tools::test

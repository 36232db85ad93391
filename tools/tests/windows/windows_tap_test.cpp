// tamsel-tap.exe on Winsock between tamsel-sim.exe's master and slave, on
// loopback, with tamsel-monitor.exe taking what it logged: every packet
// forwarded unchanged (or the simulator's session would fail) and logged in
// the order the tap saw it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "windows/windows_tools.h"

namespace tamsel::tools::test {
namespace {

std::string Loopback(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// One transport as the two programs spell it. The test's name is `tap` from its third character
// on, so "--udp" becomes "udp"; a new case needs the same two leading dashes.
struct TransportCase {
    const char* tap;  // the tap's option
    const char* sim;
};

class SimThroughTap : public ::testing::TestWithParam<TransportCase> {};

TEST_P(SimThroughTap, TheMonitorTakesWhatMasterAndSlaveSentInOrder) {
    const TransportCase& c = GetParam();
    TempDir dir;
    const std::string out = dir.File("monitor.jsonl"), log = dir.File("sim.log");
    // The monitor has to report capture on before the tap or the simulator starts. Packets logged
    // earlier could be missing from the file, and the comparison below expects every one.
    auto monitor = ToolProcess::Start({kMonitor, "--all", "--clear", "--format", "jsonl", "-o", out});
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    // The tap needs the slave's address on its command line before the simulator opens that port,
    // so the number is picked first and handed to both.
    const std::uint16_t slavePort = UnusedPort(std::string(c.tap) == "--udp");
    // Listening on port 0 lets the system choose, and the port is then read back from the tap's
    // own message: the second group of the pattern is the number.
    auto tap = ToolProcess::Start({kTap, c.tap, "--listen", "127.0.0.1:0", "--slave", Loopback(slavePort)});
    ASSERT_TRUE(tap->WaitForStderrLine("tamsel-tap: listening on", std::chrono::seconds(15))) << tap->StderrSoFar();
    std::smatch match;
    const std::string said = tap->StderrSoFar();
    ASSERT_TRUE(std::regex_search(said, match, std::regex(R"(listening on (udp|tcp) 127\.0\.0\.1:(\d+),)"))) << said;
    const std::string tapAt = Loopback(static_cast<std::uint16_t>(std::stoi(match[2])));

    const RunResult sim = RunTool({kSim, c.sim, Loopback(slavePort), "--via", tapAt, "--no-log", "--duration", "0.4",
                                   "--rate", "100", "--log", log});
    ASSERT_EQ(sim.exitCode, 0) << sim.stderrText;
    // The tap ends first, while the monitor is still taking records, so whatever the tap logs up
    // to its exit still reaches the file. Only then is the monitor stopped and its output read.
    tap->Signal(0);
    ASSERT_EQ(tap->Wait(), 0) << tap->StderrSoFar();
    monitor->Signal(0);
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();

    // What master and slave sent: their comments went nowhere (--no-log).
    SimLog sent = ReadSimLog(log);
    for (std::vector<LoggedItem>* side : {&sent.master, &sent.slave}) {
        side->erase(std::remove_if(side->begin(), side->end(), [](const LoggedItem& item) { return item.type == 2; }),
                    side->end());
    }
    ASSERT_GT(sent.master.size(), 30u);
    ASSERT_GT(sent.slave.size(), 60u);  // answers, DAQ, an event and a service request
    std::vector<LoggedItem> packets, comments;
    // Comments are set aside because SplitBySender counts type 2 as the master's; left in, the
    // tap's own comments would show up as extra master items.
    for (const LoggedItem& item : ItemsOf(RecordRows(out))) (item.type == 2 ? comments : packets).push_back(item);
    const SimLog seen = SplitBySender(packets);
    ExpectSameItems(seen.master, sent.master, "master");
    ExpectSameItems(seen.slave, sent.slave, "slave");
    // One command at a time, each answer after its command.
    int commands = 0, answers = 0;
    for (const LoggedItem& packet : packets) {
        // The cast matters where char is signed: a first byte of 0xFF would otherwise be -1 and
        // fail the comparison with 0xFE.
        const auto pid = static_cast<unsigned char>(packet.bytes[0]);
        // From 0xC0 up a master's packet is a command, below that it is STIM. The first command
        // finds 0 answers and 0 commands and raises commands to 1; its answer then finds 0 + 1
        // equal to 1.
        if (packet.type == 1 && pid >= 0xC0) {
            EXPECT_EQ(answers, commands) << "a command before the last one was answered";
            ++commands;
        } else if (packet.type == 0 && pid >= 0xFE) {
            EXPECT_EQ(answers + 1, commands) << "an answer before its command";
            ++answers;
        }
    }
    EXPECT_EQ(commands, answers);
    ASSERT_EQ(comments.size(), 2u);
    // The master's port is whatever the system gave it, so any digits match, while the slave's
    // port must be the exact one passed to the tap.
    EXPECT_TRUE(std::regex_match(comments[0].bytes, std::regex(R"(tap: master 127\.0\.0\.1:\d+ connected to slave )" +
                                                               std::string("127\\.0\\.0\\.1:") +
                                                               std::to_string(slavePort))))
        << comments[0].bytes;
    EXPECT_NE(comments[1].bytes.find(" disconnected"), std::string::npos) << comments[1].bytes;
    const std::string summary = tap->StderrSoFar();
    // The tap's own totals must agree with the simulator's log in both directions, which ties what
    // was forwarded to what was logged.
    EXPECT_NE(summary.find("master to slave " + std::to_string(sent.master.size()) + " packets"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("slave to master " + std::to_string(sent.slave.size()) + " packets"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("0 parse errors; 0 CTR gaps (0 missing); 0 refused by the library"), std::string::npos) << summary;
}

INSTANTIATE_TEST_SUITE_P(Transports, SimThroughTap,
                         ::testing::Values(TransportCase{"--udp", "--xcp-udp"}, TransportCase{"--tcp", "--xcp-tcp"}),
                         [](const auto& param) { return std::string(param.param.tap + 2); });

// No master connects, so the summary must count none, and the run has to end with exit code 0
// without a console event.
TEST(TapCommandLine, DurationEndsItByItself) {
    const RunResult run = RunTool({kTap, "--tcp", "--listen", "0", "--slave", "15555", "--duration", "0.3"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find("tamsel-tap: 0 masters in "), std::string::npos) << run.stderrText;
}

}  // namespace
}  // namespace tamsel::tools::test

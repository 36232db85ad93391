// tamsel-tap.exe on Winsock between tamsel-sim.exe's master and slave, on
// loopback, with tamsel-monitor.exe taking what it logged: every packet
// forwarded unchanged (or the simulator's session would fail) and logged in
// the order the tap saw it. The tap's port is its own: it never shares one
// with another listener, either way round. And on a Windows that speaks
// another language, the system's words for an error reach the capture in
// UTF-8 (InAFrenchLocale: run by ctest in a French locale made for Wine, in
// which Wine's messages carry accents and its ANSI code page is 1252).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "os/os.h"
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

// A loopback socket of the test's own on `port` (0: any), bound and, for TCP,
// listening, as a slave on this machine would be; INVALID_SOCKET when the bind
// fails. `reuse`: with SO_REUSEADDR, which on Windows may bind a port that
// another socket listens on unless that one keeps it to itself.
SOCKET Listener(bool udp, std::uint16_t port, bool reuse, std::uint16_t* bound = nullptr) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    const BOOL on = TRUE;
    if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (!udp && listen(s, 4) != 0)) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    if (bound != nullptr) *bound = ntohs(address.sin_port);
    return s;
}

// A tap on any free loopback port; its port, or 0 when it did not start.
std::uint16_t StartTap(std::unique_ptr<ToolProcess>* tap, const char* transport) {
    *tap = ToolProcess::Start({kTap, transport, "--listen", "127.0.0.1:0", "--slave", Loopback(UnusedPort(false))});
    if (!(*tap)->WaitForStderrLine("tamsel-tap: listening on", std::chrono::seconds(15))) return 0;
    std::smatch match;
    const std::string said = (*tap)->StderrSoFar();
    if (!std::regex_search(said, match, std::regex(R"(listening on (udp|tcp) 127\.0\.0\.1:(\d+),)"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(match[2]));
}

TEST(TapPort, ATapOnAPortThatHasAListenerAlreadyDoesNotStartAndSaysThePortIsInUse) {
    struct Case {
        const char* what;
        const char* transport;
        bool holderIsATap;
    };
    const Case cases[] = {
        {"a second TCP tap", "--tcp", true},
        {"a TCP slave's port", "--tcp", false},
        {"a second UDP tap", "--udp", true},
        {"a UDP slave's port", "--udp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool udp = std::string(c.transport) == "--udp";
        std::unique_ptr<ToolProcess> first;
        SOCKET slave = INVALID_SOCKET;
        std::uint16_t port = 0;
        if (c.holderIsATap) {
            port = StartTap(&first, c.transport);
            ASSERT_NE(port, 0) << first->StderrSoFar();
        } else {
            slave = Listener(udp, 0, false, &port);
            ASSERT_NE(slave, INVALID_SOCKET);
        }
        const RunResult second = RunTool({kTap, c.transport, "--listen", Loopback(port), "--slave",
                                          Loopback(UnusedPort(udp)), "--duration", "5"});
        EXPECT_EQ(second.exitCode, 1) << second.stderrText;
        EXPECT_EQ(second.stderrText.rfind("tamsel-tap: cannot listen on " + Loopback(port) + ": the port is in use", 0),
                  0u)
            << second.stderrText;
        if (first) {
            first->Signal(0);
            EXPECT_EQ(first->Wait(), 0) << first->StderrSoFar();
        }
        if (slave != INVALID_SOCKET) closesocket(slave);
    }
}

// A program that binds with SO_REUSEADDR cannot take the port of a tap that listens.
TEST(TapPort, NoOtherSocketCanBindTheTapsPort) {
    for (const char* transport : {"--tcp", "--udp"}) {
        SCOPED_TRACE(transport);
        std::unique_ptr<ToolProcess> tap;
        const std::uint16_t port = StartTap(&tap, transport);
        ASSERT_NE(port, 0) << tap->StderrSoFar();
        const SOCKET intruder = Listener(std::string(transport) == "--udp", port, true);
        EXPECT_EQ(intruder, INVALID_SOCKET) << "bound the tap's port " << port;
        if (intruder != INVALID_SOCKET) closesocket(intruder);
        tap->Signal(0);
        EXPECT_EQ(tap->Wait(), 0) << tap->StderrSoFar();
    }
}

// Whether the system's words are French here: ctest's environment chose it.
bool SystemSpeaksFrench() {
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    const bool french = length > 0 && std::wstring(message, length).find(L"Acc\u00e8s") != std::wstring::npos;
    if (message != nullptr) LocalFree(message);
    return french;
}
constexpr const char* kNotFrench = "the system does not speak French here: this test runs in the locale that ctest "
                                   "sets (LC_ALL=fr_FR.UTF-8, LOCPATH)";

TEST(InAFrenchLocale, TheSystemsWordsForAnErrorComeInUtf8) {
    ASSERT_TRUE(SystemSpeaksFrench()) << kNotFrench;
    // "Accès", not the ANSI code page's "Acc\xE8s".
    const std::string text = os::SystemErrorText(ERROR_ACCESS_DENIED);
    EXPECT_NE(text.find("Acc\xC3\xA8s"), std::string::npos) << text;
}

// A slave that resets the connection: the tap's note of the disconnect carries
// the system's words for the reset, as the monitor takes it from the capture.
TEST(InAFrenchLocale, TheTapsNoteOfASlavesResetReachesTheCaptureInUtf8) {
    ASSERT_TRUE(SystemSpeaksFrench()) << kNotFrench;
    TempDir dir;
    const std::string out = dir.File("monitor.jsonl");
    auto monitor = ToolProcess::Start({kMonitor, "--all", "--clear", "--format", "jsonl", "-o", out});
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    std::uint16_t slavePort = 0;
    const SOCKET slave = Listener(false, 0, false, &slavePort);
    ASSERT_NE(slave, INVALID_SOCKET);
    auto tap = ToolProcess::Start({kTap, "--tcp", "--listen", "127.0.0.1:0", "--slave", Loopback(slavePort)});
    ASSERT_TRUE(tap->WaitForStderrLine("tamsel-tap: listening on", std::chrono::seconds(15))) << tap->StderrSoFar();
    std::smatch match;
    const std::string said = tap->StderrSoFar();
    ASSERT_TRUE(std::regex_search(said, match, std::regex(R"(listening on tcp 127\.0\.0\.1:(\d+),)"))) << said;

    const SOCKET master = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in tapAt{};
    tapAt.sin_family = AF_INET;
    tapAt.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tapAt.sin_port = htons(static_cast<std::uint16_t>(std::stoi(match[1])));
    ASSERT_EQ(connect(master, reinterpret_cast<sockaddr*>(&tapAt), sizeof tapAt), 0);
    // The tap connects to the slave for this master; the slave resets that connection.
    fd_set waiting;
    FD_ZERO(&waiting);
    FD_SET(slave, &waiting);
    timeval bound{30, 0};
    ASSERT_EQ(select(0, &waiting, nullptr, nullptr, &bound), 1) << "the tap did not connect to the slave";
    const SOCKET accepted = accept(slave, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    // A CONNECT that the slave leaves unread: closing a socket with bytes
    // unread resets the connection.
    const char connectCommand[] = {2, 0, 0, 0, static_cast<char>(0xFF), 0};
    ASSERT_EQ(send(master, connectCommand, sizeof connectCommand, 0), static_cast<int>(sizeof connectCommand));
    FD_ZERO(&waiting);
    FD_SET(accepted, &waiting);
    bound = timeval{30, 0};
    ASSERT_EQ(select(0, &waiting, nullptr, nullptr, &bound), 1) << "the tap did not forward the command";
    const linger reset{1, 0};
    setsockopt(accepted, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    closesocket(accepted);
    // The tap ends the master's connection in turn.
    const DWORD receiveBoundMs = 30000;
    setsockopt(master, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveBoundMs), sizeof receiveBoundMs);
    char byte;
    EXPECT_LE(recv(master, &byte, 1, 0), 0) << "the tap kept the master's connection";
    closesocket(master);
    closesocket(slave);
    tap->Signal(0);
    ASSERT_EQ(tap->Wait(), 0) << tap->StderrSoFar();
    monitor->Signal(0);
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();

    std::string note;
    for (const nlohmann::json& row : RecordRows(out)) {
        if (row["type"] == 2 && row["text"].get<std::string>().find(" disconnected: ") != std::string::npos) {
            note = row["text"].get<std::string>();
        }
    }
    // "Connexion fermée par le pair.": WSAECONNRESET in Wine's French.
    EXPECT_NE(note.find("disconnected: slave: Connexion ferm\xC3\xA9" "e par le pair"), std::string::npos) << note;
}

// No master connects, so the summary must count none, and the run has to end with exit code 0
// without a console event.
TEST(TapCommandLine, DurationEndsItByItself) {
    const RunResult run = RunTool({kTap, "--tcp", "--listen", "0", "--slave", "15555", "--duration", "0.3"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find("tamsel-tap: 0 masters in "), std::string::npos) << run.stderrText;
}

}  // namespace
}  // namespace tamsel::tools::test

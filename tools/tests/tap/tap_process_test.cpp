// tamsel-tap as a real process between masters and slaves on loopback, with
// tamsel-monitor taking what it logged. Every test uses this build's capture
// area; ports are ones the system picked.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "support/sim_log_reader.h"
#include "tap/tap_notes.h"
#include "tap_fixture.h"

namespace tamsel::tap::test {
namespace {

using tools::test::RunTool;
using tools::test::TempDir;

const std::string kSim = TAMSEL_SIM_PATH;
const std::string kTap = TAMSEL_TAP_PATH;
constexpr int kFromSlave = 0;
constexpr int kFromMaster = 1;

std::string Loopback(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// --- tamsel-sim's session through the tap ---------------------------------

struct SimLog {
    std::vector<Record> master;
    std::vector<Record> slave;
};

// What the simulator's master and slave sent, each in its order (their
// comments went nowhere: --no-log).
SimLog ReadSimPackets(const std::string& path) {
    const tools::test::SimLog logged = tools::test::ReadSimLog(path);
    SimLog log;
    const auto packets = [](const std::vector<tools::test::LoggedItem>& items, std::vector<Record>& out) {
        for (const tools::test::LoggedItem& item : items) {
            if (item.type != 2) out.push_back(Packet(item.type, Bytes(item.bytes.begin(), item.bytes.end())));
        }
    };
    packets(logged.master, log.master);
    packets(logged.slave, log.slave);
    return log;
}

struct SimCase {
    const char* transport;  // the tap's option
    const char* simOption;
    const char* name;       // --name, or empty
};

class SimThroughTap : public ::testing::TestWithParam<SimCase> {};

TEST_P(SimThroughTap, MonitorTakesWhatMasterAndSlaveSentInOrder) {
    const SimCase& c = GetParam();
    TempDir dir;
    Monitor monitor(dir);
    ASSERT_TRUE(monitor.Started()) << monitor.Stderr();
    const std::uint16_t slavePort = UnusedPort(std::string(c.transport) == "--udp" ? SOCK_DGRAM : SOCK_STREAM);
    std::vector<std::string> args = TapArgs(c.transport, slavePort);
    if (*c.name != '\0') args.insert(args.end(), {"--name", c.name});
    Tap tap(args);
    ASSERT_TRUE(tap.Started()) << tap.Stderr();

    const std::string logPath = dir.File("sim.log");
    const auto sim = RunTool({kSim, c.simOption, Loopback(slavePort), "--via", Loopback(tap.Port()), "--no-log",
                              "--duration", "0.4", "--rate", "100", "--log", logPath});
    ASSERT_EQ(sim.exitCode, 0) << sim.stderrText;
    EXPECT_NE(sim.stderrText.find("logged nothing (--no-log)"), std::string::npos) << sim.stderrText;
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    const std::vector<Record> records = monitor.Stop();
    const SimLog sent = ReadSimPackets(logPath);

    std::vector<Record> fromMaster, fromSlave;
    for (const Record& packet : PacketsOf(records)) {
        (packet.type == kFromMaster ? fromMaster : fromSlave).push_back(packet);
    }
    EXPECT_GT(sent.master.size(), 30u);
    EXPECT_GT(sent.slave.size(), 60u);  // answers, DAQ, an event and a service request
    EXPECT_EQ(fromMaster, sent.master);
    EXPECT_EQ(fromSlave, sent.slave);

    // One command at a time, and each answer (RES or ERR) after its command.
    int commands = 0, answers = 0;
    for (const Record& packet : PacketsOf(records)) {
        if (packet.type == kFromMaster && packet.bytes[0] >= 0xC0) {
            EXPECT_EQ(answers, commands) << "a command before the last one was answered";
            ++commands;
        } else if (packet.type == kFromSlave && packet.bytes[0] >= 0xFE) {
            EXPECT_EQ(answers + 1, commands) << "an answer before its command";
            ++answers;
        }
    }
    EXPECT_EQ(commands, answers);

    const std::string prefix = *c.name != '\0' ? std::string(c.name) + " tap: " : "tap: ";
    const std::vector<std::string> comments = CommentsOf(records);
    ASSERT_EQ(comments.size(), 2u) << ::testing::PrintToString(comments);
    EXPECT_EQ(records.front().type, 2);
    EXPECT_TRUE(std::regex_match(comments[0], std::regex(prefix + R"(master 127\.0\.0\.1:\d+ connected to slave )" +
                                                         "127\\.0\\.0\\.1:" + std::to_string(slavePort))))
        << comments[0];
    EXPECT_EQ(comments[1].rfind(prefix + comments[0].substr(prefix.size(), comments[0].find(" connected") - prefix.size()) +
                                    " disconnected",
                                0),
              0u)
        << comments[1];

    const std::string summary = tap.Summary();
    EXPECT_NE(summary.find("1 master in "), std::string::npos) << summary;
    EXPECT_NE(summary.find("master to slave " + std::to_string(sent.master.size()) + " packets"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("slave to master " + std::to_string(sent.slave.size()) + " packets"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("0 parse errors; 0 CTR gaps (0 missing); 0 refused by the library"), std::string::npos) << summary;
}

INSTANTIATE_TEST_SUITE_P(Transports, SimThroughTap,
                         ::testing::Values(SimCase{"--udp", "--xcp-udp", ""}, SimCase{"--tcp", "--xcp-tcp", "ecu1"}),
                         [](const auto& param) { return std::string(param.param.transport + 2); });

// The test in the tap's place: it drops the master's first CONNECT, as a tap
// that is not listening yet does, and passes the repeat on; the session goes on.
TEST(SimOverUdp, TheMasterRepeatsAConnectThatGoesUnanswered) {
    UdpPeer via;
    const std::uint16_t slavePort = UnusedPort(SOCK_DGRAM);
    auto sim = tools::test::ToolProcess::Start(
        {kSim, "--xcp-udp", Loopback(slavePort), "--via", Loopback(via.Port()), "--no-log", "--duration", "0.2"});
    ASSERT_TRUE(sim->Started());
    const Bytes connect = {0x02, 0x00, 0x00, 0x00, 0xFF, 0x00};
    const auto first = via.Receive();
    ASSERT_TRUE(first) << "no CONNECT from the master";
    EXPECT_EQ(first->first, connect);
    const auto repeat = via.Receive();
    ASSERT_TRUE(repeat) << "the master did not repeat CONNECT";
    EXPECT_EQ(repeat->first, Framed(1, {0xFF, 0x00}));
    EXPECT_EQ(repeat->second, first->second);

    via.SendTo(slavePort, repeat->first);
    const auto answer = via.Receive();
    ASSERT_TRUE(answer) << "the simulator's slave did not answer";
    ASSERT_GE(answer->first.size(), 5u);
    EXPECT_EQ(answer->first[4], 0xFF);
    via.SendTo(first->second, answer->first);
    const auto next = via.Receive();
    ASSERT_TRUE(next) << "the master did not go on after the answer";
    EXPECT_EQ(next->first, Framed(2, {0xFD}));  // GET_STATUS
    sim->Terminate();
}

// --- UDP, one datagram at a time --------------------------------------------

class UdpTapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(monitor.Started()) << monitor.Stderr();
        ASSERT_TRUE(tap.Started()) << tap.Stderr();
    }
    // The master's datagram through the tap; the slave gets it unchanged and
    // learns the tap's port for this master.
    std::uint16_t MasterToSlave(UdpPeer& from, const Bytes& datagram) {
        from.SendTo(tap.Port(), datagram);
        const auto got = slave.Receive();
        EXPECT_TRUE(got.has_value());
        if (!got) return 0;
        EXPECT_EQ(got->first, datagram);
        return got->second;
    }
    void SlaveToMaster(std::uint16_t tapPort, UdpPeer& to, const Bytes& datagram) {
        slave.SendTo(tapPort, datagram);
        const auto got = to.Receive();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->first, datagram);
        EXPECT_EQ(got->second, tap.Port());
    }

    TempDir dir;
    Monitor monitor{dir};
    UdpPeer slave;
    UdpPeer master;
    Tap tap{TapArgs("--udp", slave.Port())};
};

TEST_F(UdpTapTest, SeveralPacketsInOneDatagramAreRecordsOfTheirOwn) {
    const Bytes connect = {0xFF, 0x00}, status = {0xFD}, stim = {0x01, 0x07, 0x00};
    const std::uint16_t tapPort = MasterToSlave(master, Join({Framed(0, connect), Framed(1, status), Framed(2, stim)}));
    const Bytes answer = {0xFF, 0x0D, 0x00, 0x08}, daq = {0x00, 0x11, 0x22};
    SlaveToMaster(tapPort, master, Join({Framed(0, answer), Framed(1, daq)}));
    // The largest datagram loopback carries: one packet of 65503 bytes.
    Bytes big(65503, 0x3C);
    big[0] = 0x02;
    MasterToSlave(master, Framed(3, big));
    ASSERT_EQ(tap.Stop(SIGTERM), 0) << tap.Stderr();
    EXPECT_EQ(PacketsOf(monitor.Stop()), (std::vector<Record>{Packet(kFromMaster, connect), Packet(kFromMaster, status),
                                                             Packet(kFromMaster, stim), Packet(kFromSlave, answer),
                                                             Packet(kFromSlave, daq), Packet(kFromMaster, big)}));
    EXPECT_NE(tap.Summary().find("master to slave 4 packets, " + std::to_string(18 + 65507) + " bytes; slave to master "
                                 "2 packets, 15 bytes; 0 parse errors"),
              std::string::npos)
        << tap.Summary();
}

TEST_F(UdpTapTest, MalformedFramingIsForwardedUnchangedAndNotedOncePerSecond) {
    struct Case {
        Bytes datagram;
        const char* says;
    };
    const Case cases[] = {
        {{0x09, 0x00, 0x00, 0x00, 0xFF, 0x00}, "M->S: LEN 9 at byte 0 past the end (6 bytes)"},
        {Join({Framed(0, {0xFF}), {0x00, 0x00, 0x01, 0x00}}), "M->S: LEN 0 at byte 5"},
        {Join({Framed(0, {0xFD}), {0x01, 0x00}}), "M->S: 2 trailing bytes at byte 5"},
        {{}, "M->S: empty datagram"},
    };
    // A master of its own for each, so that each is a session with its own note.
    std::vector<std::unique_ptr<UdpPeer>> masters;
    for (const Case& c : cases) {
        masters.push_back(std::make_unique<UdpPeer>());
        MasterToSlave(*masters.back(), c.datagram);
    }
    // A second fault within the second from the first master: counted, not noted.
    MasterToSlave(*masters[0], {0x00, 0x00, 0x00, 0x00});
    // And the session goes on: good framing is logged again.
    MasterToSlave(*masters[0], Framed(1, {0xFA, 0x01}));
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    const std::vector<Record> records = monitor.Stop();
    EXPECT_EQ(PacketsOf(records), std::vector<Record>{Packet(kFromMaster, {0xFA, 0x01})});
    std::vector<std::string> faults;
    for (const std::string& comment : CommentsOf(records)) {
        if (comment.find(" connected to ") == std::string::npos && comment.find(" disconnected") == std::string::npos) {
            faults.push_back(comment);
        }
    }
    ASSERT_EQ(faults.size(), std::size(cases)) << ::testing::PrintToString(CommentsOf(records));
    for (std::size_t i = 0; i < faults.size(); ++i) {
        EXPECT_EQ(faults[i], "tap: 127.0.0.1:" + std::to_string(masters[i]->Port()) + " " + cases[i].says);
    }
    EXPECT_NE(tap.Summary().find("4 masters in"), std::string::npos) << tap.Summary();
    EXPECT_NE(tap.Summary().find("5 parse errors"), std::string::npos) << tap.Summary();
}

TEST_F(UdpTapTest, TwoMastersAtOnceEachGetTheirOwnAnswersAndTheDaqOfTheirSession) {
    UdpPeer other;
    master.SendTo(tap.Port(), Framed(0, {0xFF, 0x00}));
    other.SendTo(tap.Port(), Framed(0, {0xFD}));
    const auto first = slave.Receive(), second = slave.Receive();
    ASSERT_TRUE(first && second);
    ASSERT_NE(first->second, second->second) << "both masters came through one socket";
    // Answered in the other order, each carrying the command it answers.
    for (const auto* got : {&*second, &*first}) {
        slave.SendTo(got->second, Framed(0, {0xFF, got->first[4]}));
    }
    const auto masterGot = master.Receive(), otherGot = other.Receive();
    ASSERT_TRUE(masterGot && otherGot);
    EXPECT_EQ(masterGot->first, Framed(0, {0xFF, 0xFF}));
    EXPECT_EQ(otherGot->first, Framed(0, {0xFF, 0xFD}));
    // DAQ sent unasked goes to the master of the socket the slave sends it to.
    const std::uint16_t otherSession = first->first[4] == 0xFD ? first->second : second->second;
    slave.SendTo(otherSession, Framed(1, {0x00, 0x42}));
    const auto daq = other.Receive();
    ASSERT_TRUE(daq);
    EXPECT_EQ(daq->first, Framed(1, {0x00, 0x42}));
    EXPECT_FALSE(master.Receive(std::chrono::milliseconds(200))) << "the first master got the other's DAQ";

    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    const std::vector<std::string> comments = CommentsOf(monitor.Stop());
    for (const UdpPeer* m : {&master, &other}) {
        const std::string name = "master 127.0.0.1:" + std::to_string(m->Port());
        EXPECT_NE(std::find(comments.begin(), comments.end(), "tap: " + name + " connected to slave " + Loopback(slave.Port())),
                  comments.end())
            << ::testing::PrintToString(comments);
        EXPECT_NE(std::find(comments.begin(), comments.end(), "tap: " + name + " disconnected: tap stopping"),
                  comments.end())
            << ::testing::PrintToString(comments);
    }
}

// With 64 masters, a new one makes the tap forget the master heard from least
// recently, to the fraction of a second, and never a master whose datagram
// came in the same batch as the new one's: that datagram is still forwarded.
TEST_F(UdpTapTest, ANewMasterEvictsTheLeastRecentlyHeardNeverOneOfItsBatch) {
    std::vector<std::unique_ptr<UdpPeer>> masters;
    for (int i = 0; i < 64; ++i) masters.push_back(std::make_unique<UdpPeer>());
    // Heard in the order of their ports: the first is the least recently heard
    // and the first in any order of addresses.
    std::sort(masters.begin(), masters.end(), [](const auto& a, const auto& b) { return a->Port() < b->Port(); });
    for (std::size_t i = 0; i < masters.size(); ++i) {
        MasterToSlave(*masters[i], Framed(0, {0xFA, static_cast<std::uint8_t>(i)}));
    }
    // The least recently heard master and a new one in one batch.
    UdpPeer newcomer, another;
    ASSERT_TRUE(tap.Freeze());
    masters[0]->SendTo(tap.Port(), Framed(1, {0xFD}));
    newcomer.SendTo(tap.Port(), Framed(0, {0xFF, 0x00}));
    tap.Thaw();
    std::vector<Bytes> arrived;
    for (int i = 0; i < 2; ++i) {
        const auto got = slave.Receive();
        ASSERT_TRUE(got) << "only " << arrived.size() << " of the batch's 2 datagrams were forwarded";
        arrived.push_back(got->first);
    }
    EXPECT_EQ(arrived, (std::vector<Bytes>{Framed(1, {0xFD}), Framed(0, {0xFF, 0x00})}));
    // Another new master: the least recently heard is now the third.
    MasterToSlave(another, Framed(0, {0xFF, 0x00}));

    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    std::vector<std::string> evicted;
    for (const std::string& comment : CommentsOf(monitor.Stop())) {
        if (comment.find("disconnected: more than 64 masters") != std::string::npos) evicted.push_back(comment);
    }
    const auto note = [](const UdpPeer& m) {
        return "tap: master 127.0.0.1:" + std::to_string(m.Port()) + " disconnected: more than 64 masters";
    };
    EXPECT_EQ(evicted, (std::vector<std::string>{note(*masters[1]), note(*masters[2])}));
    EXPECT_NE(tap.Summary().find("66 masters in"), std::string::npos) << tap.Summary();
    EXPECT_EQ(tap.Summary().find("not forwarded"), std::string::npos) << tap.Summary();
}

TEST_F(UdpTapTest, CounterGapsAreNotedForEachSender) {
    // Master: 0, 1, then 4. Another master's session: the slave's DAQ 10, 11, then 15.
    MasterToSlave(master, Framed(0, {0xFF, 0x00}));
    MasterToSlave(master, Framed(1, {0xFD}));
    MasterToSlave(master, Framed(4, {0xFB}));
    UdpPeer other;
    const std::uint16_t session = MasterToSlave(other, Framed(0, {0xFF, 0x00}));
    for (std::uint16_t ctr : {10, 11, 15}) SlaveToMaster(session, other, Framed(ctr, {0x00, 0x01}));
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    const std::vector<std::string> comments = CommentsOf(monitor.Stop());
    EXPECT_NE(std::find(comments.begin(), comments.end(),
                        "tap: 127.0.0.1:" + std::to_string(master.Port()) + " M->S: CTR 1 -> 4, 2 lost"),
              comments.end())
        << ::testing::PrintToString(comments);
    EXPECT_NE(std::find(comments.begin(), comments.end(),
                        "tap: 127.0.0.1:" + std::to_string(other.Port()) + " S->M: CTR 11 -> 15, 3 lost"),
              comments.end())
        << ::testing::PrintToString(comments);
    EXPECT_NE(tap.Summary().find("2 CTR gaps (5 missing)"), std::string::npos) << tap.Summary();
}

TEST_F(UdpTapTest, CtrlCEndsItWithTheSummaryOnStandardError) {
    const std::uint16_t session = MasterToSlave(master, Join({Framed(0, {0xFF, 0x00}), Framed(1, {0xFD})}));
    SlaveToMaster(session, master, Framed(0, {0xFF, 0x0D, 0x00, 0x08, 0x08, 0x00, 0x01, 0x01}));
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    EXPECT_TRUE(std::regex_match(tap.Summary(),
                                 std::regex(R"(1 master in \d+\.\d{3} s: master to slave 2 packets, 11 bytes; slave )"
                                            R"(to master 1 packet, 12 bytes; 0 parse errors; 0 CTR gaps \(0 missing\); )"
                                            R"(0 refused by the library)")))
        << tap.Summary();
    const std::vector<std::string> comments = CommentsOf(monitor.Stop());
    ASSERT_FALSE(comments.empty());
    EXPECT_EQ(comments.back(), "tap: master 127.0.0.1:" + std::to_string(master.Port()) + " disconnected: tap stopping");
}

TEST(UdpTap, AnUnreachableSlaveIsNoted) {
    TempDir dir;
    Monitor monitor(dir);
    ASSERT_TRUE(monitor.Started()) << monitor.Stderr();
    const std::uint16_t nobody = UnusedPort(SOCK_DGRAM);
    Tap tap(TapArgs("--udp", nobody));
    ASSERT_TRUE(tap.Started()) << tap.Stderr();
    UdpPeer master;
    master.SendTo(tap.Port(), Framed(0, {0xFF, 0x00}));
    EXPECT_TRUE(monitor.WaitForComment("tap: slave " + Loopback(nobody) + " unreachable (port unreachable)"));
    EXPECT_EQ(tap.Stop(SIGTERM), 0) << tap.Stderr();
    monitor.Stop();
}

TEST(UdpTap, AMasterIdleForTheTimeOutIsForgotten) {
    TempDir dir;
    Monitor monitor(dir);
    ASSERT_TRUE(monitor.Started()) << monitor.Stderr();
    UdpPeer slave, master;
    std::vector<std::string> args = TapArgs("--udp", slave.Port());
    args.insert(args.end(), {"--idle-timeout", "0.5"});
    Tap tap(args);
    ASSERT_TRUE(tap.Started()) << tap.Stderr();
    master.SendTo(tap.Port(), Framed(0, {0xFF, 0x00}));
    ASSERT_TRUE(slave.Receive());
    EXPECT_TRUE(monitor.WaitForComment("tap: master 127.0.0.1:" + std::to_string(master.Port()) +
                                       " disconnected: idle 0.5 s"));
    // Heard from again, it is a new session.
    master.SendTo(tap.Port(), Framed(1, {0xFD}));
    ASSERT_TRUE(slave.Receive());
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    monitor.Stop();
    EXPECT_NE(tap.Summary().find("2 masters in"), std::string::npos) << tap.Summary();
}

// --- TCP ----------------------------------------------------------------

class TcpTapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(monitor.Started()) << monitor.Stderr();
        ASSERT_TRUE(tap.Started()) << tap.Stderr();
        master = TcpStream::Connect(tap.Port());
        ASSERT_TRUE(master);
        slave = listener.Accept();
        ASSERT_TRUE(slave);
    }
    // Bytes from the master that the slave has received: the tap read them
    // before the next part was even sent.
    void MasterSends(const Bytes& part) {
        ASSERT_TRUE(master->SendAll(part));
        EXPECT_EQ(slave->ReceiveExactly(part.size()), part);
    }

    TempDir dir;
    Monitor monitor{dir};
    TcpListener listener;
    Tap tap{TapArgs("--tcp", listener.Port())};
    std::optional<TcpStream> master;
    std::optional<TcpStream> slave;
};

TEST_F(TcpTapTest, APacketSplitAcrossReadsIsOneRecord) {
    Bytes upload = {0xF5, 0x10};
    Bytes answer(17, 0x00);
    answer[0] = 0xFF;
    for (std::size_t i = 1; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(i);
    const Bytes stream = Join({Framed(0, upload), Framed(1, {0xFD}), Framed(2, {0xFE})});  // 6 + 5 + 5 bytes
    MasterSends(Bytes(stream.begin(), stream.begin() + 1));       // inside the first header
    MasterSends(Bytes(stream.begin() + 1, stream.begin() + 5));   // header done, packet not
    MasterSends(Bytes(stream.begin() + 5, stream.begin() + 13));  // first done, second whole, third begun
    MasterSends(Bytes(stream.begin() + 13, stream.end()));
    const Bytes reply = Framed(0, answer);
    ASSERT_TRUE(slave->SendAll(reply));
    EXPECT_EQ(master->ReceiveExactly(reply.size()), reply);
    const std::uint16_t masterPort = master->LocalPort();
    // The master closes; its slave sees the end and closes too.
    master.reset();
    EXPECT_TRUE(slave->WaitForClose());
    slave.reset();
    EXPECT_TRUE(monitor.WaitForComment(" disconnected"));
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    const std::vector<Record> records = monitor.Stop();
    EXPECT_EQ(PacketsOf(records), (std::vector<Record>{Packet(kFromMaster, upload), Packet(kFromMaster, {0xFD}),
                                                      Packet(kFromMaster, {0xFE}), Packet(kFromSlave, answer)}));
    const std::vector<std::string> comments = CommentsOf(records);
    ASSERT_EQ(comments.size(), 2u) << ::testing::PrintToString(comments);
    EXPECT_EQ(comments[0], "tap: master 127.0.0.1:" + std::to_string(masterPort) + " connected to slave " +
                               Loopback(listener.Port()));
    EXPECT_EQ(comments[1], "tap: master 127.0.0.1:" + std::to_string(masterPort) + " disconnected");
}

TEST_F(TcpTapTest, LengthZeroStopsParsingThatDirectionButNotForwarding) {
    const Bytes stream = Join({Framed(0, {0xFF, 0x00}), {0x00, 0x00, 0x01, 0x00, 0xAB}, Framed(2, {0xFD})});
    MasterSends(stream);
    MasterSends(Framed(3, {0xFB}));
    // The slave's own stream is framed apart from the master's: still parsed.
    const Bytes reply = Framed(0, {0xFF, 0x00});
    ASSERT_TRUE(slave->SendAll(reply));
    EXPECT_EQ(master->ReceiveExactly(reply.size()), reply);
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    const std::vector<Record> records = monitor.Stop();
    EXPECT_EQ(PacketsOf(records),
              (std::vector<Record>{Packet(kFromMaster, {0xFF, 0x00}), Packet(kFromSlave, {0xFF, 0x00})}));
    const std::vector<std::string> comments = CommentsOf(records);
    EXPECT_NE(std::find(comments.begin(), comments.end(),
                        "tap: 127.0.0.1:" + std::to_string(master->LocalPort()) + " M->S: LEN 0 at byte 6, not parsed further"),
              comments.end())
        << ::testing::PrintToString(comments);
    EXPECT_NE(tap.Summary().find("master to slave 1 packet, " + std::to_string(stream.size() + 5) + " bytes"),
              std::string::npos)
        << tap.Summary();
    EXPECT_NE(tap.Summary().find("1 parse error;"), std::string::npos) << tap.Summary();
}

TEST_F(TcpTapTest, TwoMastersAtOnceEachHaveTheirOwnSlaveConnection) {
    auto other = TcpStream::Connect(tap.Port());
    ASSERT_TRUE(other);
    auto otherAtSlave = listener.Accept();
    ASSERT_TRUE(otherAtSlave);
    ASSERT_TRUE(other->SendAll(Framed(0, {0xFD})));
    ASSERT_TRUE(master->SendAll(Framed(0, {0xFF, 0x00})));
    EXPECT_EQ(otherAtSlave->ReceiveExactly(5), Framed(0, {0xFD}));
    EXPECT_EQ(slave->ReceiveExactly(6), Framed(0, {0xFF, 0x00}));
    ASSERT_TRUE(otherAtSlave->SendAll(Framed(0, {0xFF, 0x01})));
    ASSERT_TRUE(slave->SendAll(Framed(0, {0xFF, 0x02})));
    EXPECT_EQ(other->ReceiveExactly(6), Framed(0, {0xFF, 0x01}));
    EXPECT_EQ(master->ReceiveExactly(6), Framed(0, {0xFF, 0x02}));
    // One master leaving ends its own slave connection only.
    other.reset();
    EXPECT_TRUE(otherAtSlave->WaitForClose());
    ASSERT_TRUE(master->SendAll(Framed(1, {0xFD})));
    EXPECT_EQ(slave->ReceiveExactly(5), Framed(1, {0xFD}));
    // And the slave closing ends that master's connection, once the master
    // has closed in turn.
    const std::uint16_t masterPort = master->LocalPort();
    slave.reset();
    EXPECT_TRUE(master->WaitForClose());
    master.reset();
    EXPECT_TRUE(monitor.WaitForComment(" disconnected: by the slave"));
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    const std::vector<std::string> comments = CommentsOf(monitor.Stop());
    EXPECT_EQ(std::count_if(comments.begin(), comments.end(),
                            [](const std::string& c) { return c.find(" connected to slave ") != std::string::npos; }),
              2)
        << ::testing::PrintToString(comments);
    EXPECT_NE(std::find(comments.begin(), comments.end(),
                        "tap: master 127.0.0.1:" + std::to_string(masterPort) + " disconnected: by the slave"),
              comments.end())
        << ::testing::PrintToString(comments);
    EXPECT_NE(tap.Summary().find("2 masters in"), std::string::npos) << tap.Summary();
}

// A side that shuts its sending half down still gets the other side's answer:
// the tap passes the half-close on and keeps the other direction open until
// that side ends too. Either side may end first.
TEST_F(TcpTapTest, AHalfCloseIsPassedOnAndTheAnswerStillComes) {
    auto other = TcpStream::Connect(tap.Port());
    ASSERT_TRUE(other);
    auto otherAtSlave = listener.Accept();
    ASSERT_TRUE(otherAtSlave);
    struct Case {
        TcpStream* first;       // ends its stream after sending
        TcpStream* second;      // reads that end, answers, then closes
        Bytes firstSends;
        Bytes secondAnswers;
        const char* disconnected;  // how the note ends
    };
    const Case cases[] = {
        {&*master, &*slave, Framed(0, {0xFF, 0x00}), Framed(0, {0xFF, 0x00}), "disconnected"},
        {&*otherAtSlave, &*other, Framed(0, {0xFD, 0x07}), Framed(0, {0xFE}), "disconnected: by the slave"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disconnected);
        ASSERT_TRUE(c.first->SendAll(c.firstSends));
        ASSERT_TRUE(c.first->ShutdownWrite());
        EXPECT_EQ(c.second->ReceiveExactly(c.firstSends.size()), c.firstSends);
        EXPECT_TRUE(c.second->WaitForClose()) << "the half-close did not come through";
        ASSERT_TRUE(c.second->SendAll(c.secondAnswers));
        EXPECT_EQ(c.first->ReceiveExactly(c.secondAnswers.size()), c.secondAnswers);
        ASSERT_TRUE(c.second->ShutdownWrite());
        EXPECT_TRUE(c.first->WaitForClose());
    }
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    const std::vector<Record> records = monitor.Stop();
    EXPECT_EQ(PacketsOf(records), (std::vector<Record>{Packet(kFromMaster, {0xFF, 0x00}), Packet(kFromSlave, {0xFF, 0x00}),
                                                      Packet(kFromSlave, {0xFD, 0x07}), Packet(kFromMaster, {0xFE})}));
    const std::vector<std::string> comments = CommentsOf(records);
    for (const auto& [stream, ending] : {std::pair{&*master, "disconnected"}, std::pair{&*other, "disconnected: by the slave"}}) {
        const std::string note = "tap: master 127.0.0.1:" + std::to_string(stream->LocalPort()) + " " + ending;
        EXPECT_NE(std::find(comments.begin(), comments.end(), note), comments.end())
            << note << "\n" << ::testing::PrintToString(comments);
    }
}

// Each "(and N more)" a note carries, plus the note itself: how many events
// of the kind there were up to it.
std::uint64_t EventsNoted(const std::vector<std::string>& comments, const std::string& kind) {
    std::uint64_t events = 0;
    const std::regex more(R"(\(and (\d+) more\)$)");
    for (const std::string& comment : comments) {
        if (comment.find(kind) == std::string::npos) continue;
        std::smatch held;
        events += 1 + (std::regex_search(comment, held, more) ? std::stoull(held[1]) : 0);
    }
    return events;
}

std::size_t CountWith(const std::vector<std::string>& comments, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(comments.begin(), comments.end(), [&](const std::string& c) {
        return c.find(part) != std::string::npos;
    }));
}

// 64 masters that connect and say nothing (or died without a word) would keep
// every other master out for good: after the idle time-out the tap closes
// them, and a real master gets in. One that keeps talking stays. Both of the
// tap's sockets of a connection run TCP keepalive.
TEST(TcpTap, IdleConnectionsAreClosedSoThatNewMastersGetIn) {
    TempDir dir;
    Monitor monitor(dir);
    ASSERT_TRUE(monitor.Started()) << monitor.Stderr();
    TcpListener listener;
    std::vector<std::string> args = TapArgs("--tcp", listener.Port());
    args.insert(args.end(), {"--idle-timeout", "1"});
    Tap tap(args);
    ASSERT_TRUE(tap.Started()) << tap.Stderr();

    auto talker = TcpStream::Connect(tap.Port());
    ASSERT_TRUE(talker);
    auto talkerAtSlave = listener.Accept();
    ASSERT_TRUE(talkerAtSlave);
    std::vector<TcpStream> idle, idleAtSlave;
    for (int i = 0; i < 63; ++i) {
        auto master = TcpStream::Connect(tap.Port());
        ASSERT_TRUE(master);
        auto atSlave = listener.Accept();
        ASSERT_TRUE(atSlave);
        idle.push_back(std::move(*master));
        idleAtSlave.push_back(std::move(*atSlave));
    }
    // Noted once its slave connection is made, and its options set.
    ASSERT_TRUE(monitor.WaitForComment("master 127.0.0.1:" + std::to_string(idle[0].LocalPort()) + " connected"));
    EXPECT_TRUE(KeepaliveRunning(tap.Port(), idle[0].LocalPort())) << "towards the master";
    EXPECT_TRUE(KeepaliveRunning(idleAtSlave[0].PeerPort(), listener.Port())) << "towards the slave";
    // The 65th is turned away at once.
    auto refused = TcpStream::Connect(tap.Port());
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->WaitForClose());

    // One master keeps talking, ten times a second, while the others idle.
    std::atomic<bool> talking{true};
    std::atomic<int> exchanges{0}, failures{0};
    std::thread talk([&] {
        for (std::uint16_t ctr = 0; talking; ++ctr) {
            const Bytes command = Framed(ctr, {0xFD});
            const Bytes answer = Framed(ctr, {0xFF, 0x00});
            const bool ok = talker->SendAll(command) && talkerAtSlave->ReceiveExactly(command.size()) == command &&
                            talkerAtSlave->SendAll(answer) && talker->ReceiveExactly(answer.size()) == answer;
            (ok ? exchanges : failures)++;
            if (!ok) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (std::size_t i = 0; i < idle.size(); ++i) {
        EXPECT_TRUE(idle[i].WaitForClose()) << "idle master " << i << " was never let go";
        EXPECT_TRUE(idleAtSlave[i].WaitForClose()) << "its slave connection " << i;
    }
    auto newcomer = TcpStream::Connect(tap.Port());
    ASSERT_TRUE(newcomer);
    auto newcomerAtSlave = listener.Accept();
    ASSERT_TRUE(newcomerAtSlave) << "the tap did not take a new master";
    ASSERT_TRUE(newcomer->SendAll(Framed(0, {0xFF, 0x00})));
    EXPECT_EQ(newcomerAtSlave->ReceiveExactly(6), Framed(0, {0xFF, 0x00}));
    talking = false;
    talk.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GE(exchanges, 5);

    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    const std::vector<std::string> comments = CommentsOf(monitor.Stop());
    EXPECT_EQ(CountWith(comments, "master 127.0.0.1:" + std::to_string(talker->LocalPort()) + " disconnected: tap stopping"),
              1u)
        << ::testing::PrintToString(comments);
    // 63 idle, 1 turned away, the talker and the newcomer at the stop: every
    // one noted, or counted in a later note.
    EXPECT_EQ(EventsNoted(comments, " disconnected"), 66u) << ::testing::PrintToString(comments);
    EXPECT_GE(CountWith(comments, " disconnected: idle 1 s"), 1u) << ::testing::PrintToString(comments);
    EXPECT_NE(tap.Summary().find("65 masters in"), std::string::npos) << tap.Summary();
    EXPECT_NE(tap.Summary().find("; 1 master turned away (too many at once)"), std::string::npos) << tap.Summary();
}

// Masters that connect and leave in a stream, as a port scan does: the
// comments of their coming and going are held to a few a second, so that
// they cannot flood the ring, and the next says how many were held back.
TEST_F(TcpTapTest, AStreamOfConnectionsIsNotedAFewTimesASecond) {
    constexpr int kScanned = 60;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kScanned; ++i) {
        auto scan = TcpStream::Connect(tap.Port());
        ASSERT_TRUE(scan);
        auto atSlave = listener.Accept();
        ASSERT_TRUE(atSlave);
        scan.reset();
        EXPECT_TRUE(atSlave->WaitForClose());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A second after the last note of the stream, one more master is noted
    // with what was held back before it.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(seconds + 1.1)));
    auto last = TcpStream::Connect(tap.Port());
    ASSERT_TRUE(last);
    auto lastAtSlave = listener.Accept();
    ASSERT_TRUE(lastAtSlave);
    EXPECT_TRUE(monitor.WaitForComment("master 127.0.0.1:" + std::to_string(last->LocalPort()) + " connected"));
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    const std::vector<std::string> comments = CommentsOf(monitor.Stop());
    const std::size_t allowed = static_cast<std::size_t>(TapNotes::kSessionNotesPerSecond * (seconds + 1) + 2);
    EXPECT_LE(CountWith(comments, " connected to slave"), allowed) << seconds << " s\n" << ::testing::PrintToString(comments);
    EXPECT_EQ(EventsNoted(comments, " connected to slave"), kScanned + 2u) << ::testing::PrintToString(comments);
    EXPECT_NE(tap.Summary().find(std::to_string(kScanned + 2) + " masters in"), std::string::npos) << tap.Summary();
}

// A slave that never reads: the master is held back by TCP itself, the tap
// keeps what one buffer holds, and nothing is lost once the slave reads again.
TEST_F(TcpTapTest, ASlaveThatStopsReadingHoldsTheMasterBackNotTheTapsMemory) {
    const long residentBefore = tap.ResidentKib();
    ASSERT_GT(residentBefore, 0);
    // Frames of the largest size, with STIM's first byte and a running count.
    Bytes pattern;
    for (std::uint32_t i = 0; i < 64; ++i) {
        Bytes packet(65535, static_cast<std::uint8_t>(i));
        packet[0] = 0x01;
        const Bytes frame = Framed(static_cast<std::uint16_t>(i), packet);
        pattern.insert(pattern.end(), frame.begin(), frame.end());
    }
    constexpr std::size_t kOffered = 256u << 20;
    std::size_t pushed = 0;
    // Until the master has been unable to write for a while: the whole path is full.
    while (pushed < kOffered) {
        const std::size_t at = pushed % pattern.size();
        const std::size_t n = master->SendWithoutWaiting(pattern.data() + at, std::min(pattern.size() - at, std::size_t{1} << 20));
        pushed += n;
        if (n == 0 && !master->WaitWritable(std::chrono::milliseconds(500))) break;
    }
    EXPECT_LT(pushed, kOffered / 4) << "the tap took everything: no back-pressure";
    const long residentFull = tap.ResidentKib();
    EXPECT_LT(residentFull - residentBefore, 16 * 1024) << "the tap's memory grew by " << residentFull - residentBefore
                                                        << " KiB while holding the master back";
    // The other direction still flows while this one is blocked.
    ASSERT_TRUE(slave->SendAll(Framed(0, {0xFF, 0x00})));
    EXPECT_EQ(master->ReceiveExactly(6), Framed(0, {0xFF, 0x00}));
    // The slave reads again: every byte arrives, in order.
    for (std::size_t got = 0; got < pushed;) {
        const std::size_t n = std::min<std::size_t>(pushed - got, 1 << 20);
        const auto bytes = slave->ReceiveExactly(n);
        ASSERT_TRUE(bytes) << "only " << got << " of " << pushed << " bytes arrived";
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ((*bytes)[i], pattern[(got + i) % pattern.size()]) << "byte " << got + i;
        }
        got += n;
    }
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    monitor.Stop();
    EXPECT_NE(tap.Summary().find("master to slave " + std::to_string(pushed / (65539)) + " packets, " +
                                 std::to_string(pushed) + " bytes"),
              std::string::npos)
        << tap.Summary() << " (pushed " << pushed << ")";
}

TEST(TcpTap, AnUnreachableSlaveIsNotedAndTheMasterDisconnected) {
    TempDir dir;
    Monitor monitor(dir);
    ASSERT_TRUE(monitor.Started()) << monitor.Stderr();
    const std::uint16_t nobody = UnusedPort(SOCK_STREAM);
    Tap tap(TapArgs("--tcp", nobody));
    ASSERT_TRUE(tap.Started()) << tap.Stderr();
    auto master = TcpStream::Connect(tap.Port());
    ASSERT_TRUE(master);
    master->SendAll(Framed(0, {0xFF, 0x00}));
    EXPECT_TRUE(master->WaitForClose());
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
    EXPECT_EQ(CommentsOf(monitor.Stop()),
              std::vector<std::string>{"tap: slave " + Loopback(nobody) + " unreachable (connection refused)"});
}

// --- a producer stopped while it holds the library's lock --------------------

// One master and its slave through a tap, over UDP or TCP: each call sends a
// frame from one end and checks that the other end got it, unchanged.
class Path {
public:
    virtual ~Path() = default;
    virtual bool MasterSends(const Bytes& frame) = 0;
    virtual bool SlaveSends(const Bytes& frame) = 0;
    virtual Tap& TheTap() = 0;
};

class UdpPath final : public Path {
public:
    bool MasterSends(const Bytes& frame) override {
        master_.SendTo(tap_.Port(), frame);
        const auto got = slave_.Receive();
        if (!got || got->first != frame) return false;
        session_ = got->second;
        return true;
    }
    bool SlaveSends(const Bytes& frame) override {
        slave_.SendTo(session_, frame);
        const auto got = master_.Receive();
        return got && got->first == frame;
    }
    Tap& TheTap() override { return tap_; }

private:
    UdpPeer slave_, master_;
    Tap tap_{TapArgs("--udp", slave_.Port())};
    std::uint16_t session_ = 0;
};

class TcpPath final : public Path {
public:
    TcpPath() : master_(TcpStream::Connect(tap_.Port())), atSlave_(listener_.Accept()) {}
    bool MasterSends(const Bytes& frame) override {
        return master_ && atSlave_ && master_->SendAll(frame) && atSlave_->ReceiveExactly(frame.size()) == frame;
    }
    bool SlaveSends(const Bytes& frame) override {
        return master_ && atSlave_ && atSlave_->SendAll(frame) && master_->ReceiveExactly(frame.size()) == frame;
    }
    Tap& TheTap() override { return tap_; }

private:
    TcpListener listener_;
    Tap tap_{TapArgs("--tcp", listener_.Port())};
    std::optional<TcpStream> master_;
    std::optional<TcpStream> atSlave_;
};

const std::string kLockHolder = TAMSEL_LOCK_HOLDER_PATH;

// The library keeps each caller waiting out its lock's time-out (500 ms)
// while a stopped producer holds the lock; a slave's XCP time-out is shorter.
// The tap forwards on at full speed meanwhile; the records its logging queue
// has no room for are counted, and said once the library takes records again.
class FrozenLockHolder : public ::testing::TestWithParam<const char*> {};

TEST_P(FrozenLockHolder, ForwardingGoesOnAtFullSpeedAndTheLossIsSaid) {
    TempDir dir;
    Monitor monitor(dir);
    ASSERT_TRUE(monitor.Started()) << monitor.Stderr();
    std::unique_ptr<Path> path;
    if (std::string(GetParam()) == "udp") {
        path = std::make_unique<UdpPath>();
    } else {
        path = std::make_unique<TcpPath>();
    }
    Tap& tap = path->TheTap();
    ASSERT_TRUE(tap.Started()) << tap.Stderr();
    ASSERT_TRUE(path->MasterSends(Framed(0, {0xFF, 0x00})));
    ASSERT_TRUE(path->SlaveSends(Framed(0, {0xFF, 0x00})));

    auto holder = tools::test::ToolProcess::Start({kLockHolder});
    ASSERT_TRUE(holder->WaitForStderrLine("locked")) << holder->StderrSoFar();
    // Were each packet logged on the way, each exchange would take a second.
    constexpr int kExchanges = 20;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint16_t i = 1; i <= kExchanges; ++i) {
        ASSERT_TRUE(path->MasterSends(Framed(i, {0xFD})));
        ASSERT_TRUE(path->SlaveSends(Framed(i, {0xFF, 0x00, 0x01})));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_LT(seconds, 5.0) << kExchanges << " exchanges took " << seconds << " s while the lock was held";
    // More than the logging queue holds: forwarded all the same.
    Bytes stim(60000, 0x5A);
    stim[0] = 0x01;
    for (std::uint16_t i = 0; i < 100; ++i) ASSERT_TRUE(path->MasterSends(Framed(100 + i, stim))) << i;
    holder->CloseStdin();
    ASSERT_EQ(holder->Wait(), 0) << holder->StderrSoFar();
    // The next record after the library is free again carries the note.
    ASSERT_TRUE(path->MasterSends(Framed(200, {0xFD})));
    EXPECT_TRUE(monitor.WaitForComment("not logged: the logging queue was full"));
    ASSERT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();

    std::uint64_t noted = 0;
    const std::regex lost(R"(^tap: (\d+) records? not logged: the logging queue was full$)");
    for (const std::string& comment : CommentsOf(monitor.Stop())) {
        std::smatch count;
        if (std::regex_match(comment, count, lost)) noted += std::stoull(count[1]);
    }
    EXPECT_GT(noted, 0u);
    EXPECT_NE(tap.Summary().find("; " + std::to_string(noted) + " not logged: the logging queue was full"),
              std::string::npos)
        << tap.Summary();
}

INSTANTIATE_TEST_SUITE_P(Transports, FrozenLockHolder, ::testing::Values("udp", "tcp"),
                         [](const auto& param) { return std::string(param.param); });

// --- the command line ---------------------------------------------------------

TEST(TapCommandLine, UsageErrorsAreOneLineAndExitTwo) {
    const std::string slave = "--slave=127.0.0.1:15555";
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    const Case cases[] = {
        {{"--listen", "0", slave}, "--udp"},
        {{"--udp", "--tcp", "--listen", "0", slave}, "--udp"},
        {{"--udp", slave}, "--listen"},
        {{"--udp", "--listen", "0"}, "--slave"},
        {{"--udp", "--listen", "70000", slave}, "--listen"},
        {{"--udp", "--listen", "0", "--slave", "127.0.0.1:0"}, "--slave"},
        {{"--udp", "--listen", "0", "--slave", "::1:5555"}, "--slave"},
        {{"--udp", "--listen", "0", slave, "--name", "a-name-far-too-long"}, "--name"},
        {{"--udp", "--listen", "0", slave, "--duration", "-1"}, "--duration"},
        {{"--tcp", "--listen", "0", slave, "--idle-timeout", "-1"}, "--idle-timeout"},
        {{"--udp", "--listen", "15555", slave}, "forward to itself"},
        {{"--udp", "--listen", "0", slave, "stray"}, "stray"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kTap};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = RunTool(argv);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run.exitCode, 2) << run.stderrText;
        EXPECT_EQ(std::count(run.stderrText.begin(), run.stderrText.end(), '\n'), 1) << run.stderrText;
        EXPECT_EQ(run.stderrText.rfind("tamsel-tap: ", 0), 0u) << run.stderrText;
        EXPECT_NE(run.stderrText.find(c.mentions), std::string::npos) << run.stderrText;
    }
}

// A slave at one of the tap's own listening addresses, a wildcard's among
// them, would have it forward its own datagrams round and round: refused at
// start, before anything is bound. A slave at another address of this
// machine, on the same port, is a slave like any other.
TEST(TapCommandLine, ASlaveAtOneOfTheTapsOwnAddressesIsRefused) {
    const std::string port = std::to_string(UnusedPort(SOCK_DGRAM));
    const bool ipv6 = LoopbackIpv6Works();
    struct Case {
        const char* transport;
        std::string listen;
        std::string slave;
        bool needsIpv6;
    };
    const Case cases[] = {
        {"--udp", "0.0.0.0:" + port, "127.0.0.1:" + port, false},
        {"--tcp", "0.0.0.0:" + port, "127.0.0.1:" + port, false},
        {"--udp", "0.0.0.0:" + port, "127.0.0.2:" + port, false},
        {"--udp", "127.0.0.1:" + port, "0.0.0.0:" + port, false},
        {"--udp", "127.0.0.1:" + port, "[::ffff:127.0.0.1]:" + port, false},
        {"--udp", "[::]:" + port, "[::1]:" + port, true},
        {"--tcp", "[::]:" + port, "127.0.0.1:" + port, true},
    };
    for (const Case& c : cases) {
        if (c.needsIpv6 && !ipv6) continue;
        SCOPED_TRACE(c.listen + " " + c.slave);
        const auto run = RunTool({kTap, c.transport, "--listen", c.listen, "--slave", c.slave, "--duration", "5"});
        EXPECT_EQ(run.exitCode, 2) << run.stderrText;
        EXPECT_EQ(std::count(run.stderrText.begin(), run.stderrText.end(), '\n'), 1) << run.stderrText;
        EXPECT_NE(run.stderrText.find("tamsel-tap: --slave "), std::string::npos) << run.stderrText;
        EXPECT_NE(run.stderrText.find("it would forward to itself"), std::string::npos) << run.stderrText;
    }
    // Another loopback address on the same port is not the tap's.
    Tap tap({"--udp", "--listen", "127.0.0.1:" + port, "--slave", "127.0.0.2:" + port});
    EXPECT_TRUE(tap.Started()) << tap.Stderr();
    EXPECT_EQ(tap.Stop(SIGINT), 0) << tap.Stderr();
}

TEST(TapCommandLine, APortInUseIsARuntimeError) {
    UdpPeer holder;
    const auto run = RunTool({kTap, "--udp", "--listen", Loopback(holder.Port()), "--slave", "15555"});
    EXPECT_EQ(run.exitCode, 1) << run.stderrText;
    EXPECT_EQ(run.stderrText, "tamsel-tap: cannot listen on " + Loopback(holder.Port()) + ": Address already in use\n");
}

TEST(TapCommandLine, DurationEndsItByItself) {
    const auto run = RunTool({kTap, "--tcp", "--listen", "0", "--slave", "15555", "--duration", "0.3"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find("tamsel-tap: 0 masters in "), std::string::npos) << run.stderrText;
}

}  // namespace
}  // namespace tamsel::tap::test

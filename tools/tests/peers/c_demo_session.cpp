#include "c_demo_session.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "c_demo_counters.h"
#include "support/jsonl_reader.h"
#include "support/test_files.h"
#include "support/tool_process.h"

namespace tamsel::peers::test {
namespace {

using tools::test::ToolProcess;
using namespace std::chrono_literals;

const std::string kMonitorPath = TAMSEL_MONITOR_PATH;
const std::string kTapPath = TAMSEL_TAP_PATH;
const std::string kReplayPath = TAMSEL_REPLAY_PATH;
const std::string kCDemoPath = TAMSEL_C_DEMO_PATH;
const std::string kWorkRoot = TAMSEL_PEER_WORK_DIR;

// Bounds for a machine that may be busy: reached only when something is wrong.
constexpr auto kAnswerTimeout = 10s;
constexpr auto kMeasureAtLeast = 1s;
// A whole period of c_demo's counter and one sample more, so that the samples
// cross counter_max: about 1.1 s, one turn of its loop each.
constexpr std::size_t kCyclesAtLeast = kCounterMax + 2;
constexpr auto kMeasureAtMost = 20s;
constexpr int kPortAttempts = 3;

constexpr std::uint8_t kConnect = 0xFF, kDisconnect = 0xFE, kGetStatus = 0xFD, kGetId = 0xFA, kSetMta = 0xF6,
                       kUpload = 0xF5;
constexpr std::uint8_t kGetDaqProcessorInfo = 0xDA, kGetDaqResolutionInfo = 0xD9, kStartStopSynch = 0xDD;
constexpr std::uint8_t kIdentificationAsamUpload = 4;  // GET_ID: the A2L, by UPLOAD
constexpr std::uint8_t kStartSelected = 1, kStopAll = 0;

std::string Hex(const Bytes& bytes) { return tools::test::HexOf(std::string(bytes.begin(), bytes.end())); }

std::uint32_t Dword(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// c_demo on a free port, in the work directory; it says "c_demo: ready" once
// its server is up and its A2L holds every measurement. A port taken by
// someone else between our look and c_demo's bind makes it quit: then
// another port.
std::unique_ptr<ToolProcess> StartCDemo(Transport transport, const std::string& directory, std::uint16_t* port,
                                        std::string* why) {
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        *port = FreeLoopbackPort(transport);
        auto process = ToolProcess::Start({kCDemoPath, std::to_string(*port), NameOf(transport), directory},
                                          directory + "/c_demo.log");
        if (process->WaitForStderrLine("c_demo: ")) {
            if (process->StderrSoFar().find("c_demo: ready") != std::string::npos) return process;
            *why = "c_demo started, but its server did not come up: " + process->StderrSoFar();
            return nullptr;
        }
        *why = "c_demo ended before it was ready (exit " + std::to_string(process->Wait()) +
               "): " + process->StderrSoFar();
    }
    return nullptr;
}

std::unique_ptr<ToolProcess> StartTap(Transport transport, std::uint16_t slavePort, std::uint16_t* port,
                                      std::string* why) {
    auto process = ToolProcess::Start({kTapPath, transport == Transport::Udp ? "--udp" : "--tcp", "--listen",
                                       "127.0.0.1:0", "--slave", "127.0.0.1:" + std::to_string(slavePort)});
    std::smatch match;
    const bool listening = process->WaitForStderrLine("tamsel-tap: listening on");
    const std::string said = process->StderrSoFar();
    if (!listening || !std::regex_search(said, match, std::regex(R"(listening on (udp|tcp) 127\.0\.0\.1:(\d+),)"))) {
        *why = "tamsel-tap did not start: " + said;
        return nullptr;
    }
    *port = static_cast<std::uint16_t>(std::stoi(match[2]));
    return process;
}

// The command must be answered with RES; the answer goes to *answer.
bool Ask(XcpMaster& master, const Bytes& command, const char* what, std::string* failure, Bytes* answer = nullptr) {
    const std::optional<Bytes> got = master.Command(command, kAnswerTimeout);
    if (!got) {
        *failure = std::string(what) + " (" + Hex(command) + "): no answer" +
                   (master.Fault().empty() ? "" : " (" + master.Fault() + ")");
        return false;
    }
    if ((*got)[0] != 0xFF) {
        *failure = std::string(what) + " (" + Hex(command) + ") answered " + Hex(*got);
        return false;
    }
    if (answer != nullptr) *answer = *got;
    return true;
}

bool UploadA2l(XcpMaster& master, CDemoSession& session) {
    Bytes answer;
    if (!Ask(master, {kGetId, kIdentificationAsamUpload}, "GET_ID", &session.failure, &answer)) return false;
    if (answer.size() < 8 || (answer[1] & 0x01) != 0) {
        session.failure = "GET_ID answered " + Hex(answer) + ": not an A2L to upload";
        return false;
    }
    const std::uint32_t length = Dword(answer, 4);
    const std::size_t maxCto = session.connectAnswer[3];
    while (session.uploadedA2l.size() < length) {
        const std::size_t chunk = std::min<std::size_t>(maxCto - 1, length - session.uploadedA2l.size());
        if (!Ask(master, {kUpload, static_cast<std::uint8_t>(chunk)}, "UPLOAD", &session.failure, &answer)) {
            return false;
        }
        if (answer.size() != chunk + 1) {
            session.failure = "UPLOAD of " + std::to_string(chunk) + " bytes answered with " +
                              std::to_string(answer.size() - 1);
            return false;
        }
        session.uploadedA2l.insert(session.uploadedA2l.end(), answer.begin() + 1, answer.end());
    }
    return true;
}

// Counts the cycles of the DAQ list (its ODT 0 packets) among the packets
// from `first` on.
class CycleCount {
public:
    CycleCount(const DaqSetup& setup, std::size_t first) : setup_(setup), next_(first) {}
    std::size_t Of(const std::vector<ReceivedPacket>& received) {
        for (; next_ < received.size(); ++next_) {
            std::string ignored;
            const std::optional<HandDecoded> decoded = DecodeByHand(received[next_].packet, setup_, &ignored);
            if (decoded && decoded->odt == 0) ++cycles_;
        }
        return cycles_;
    }

private:
    const DaqSetup& setup_;
    std::size_t next_;
    std::size_t cycles_ = 0;
};

bool Measure(XcpMaster& master, CDemoSession& session) {
    const auto start = std::chrono::steady_clock::now();
    if (!Ask(master, {kStartStopSynch, kStartSelected}, "START_STOP_SYNCH (start selected)", &session.failure)) {
        return false;
    }
    CycleCount cycles(session.setup, master.Received().size());
    master.ListenUntil(start + kMeasureAtMost, [&](const std::vector<ReceivedPacket>& received) {
        return std::chrono::steady_clock::now() - start >= kMeasureAtLeast && cycles.Of(received) >= kCyclesAtLeast;
    });
    const std::size_t taken = cycles.Of(master.Received());
    if (!Ask(master, {kStartStopSynch, kStopAll}, "START_STOP_SYNCH (stop all)", &session.failure)) return false;
    session.measurementStart = start;
    session.measurementWindow = std::chrono::steady_clock::now() - start;
    if (taken < kCyclesAtLeast) {
        session.failure = "only " + std::to_string(taken) + " DAQ cycles in " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kMeasureAtMost).count()) +
                          " s of measurement";
        return false;
    }
    return true;
}

// SET_MTA to the start of c_demo's calibration parameters, as its A2L places
// them, and one UPLOAD of them.
bool UploadParameters(XcpMaster& master, CDemoSession& session) {
    const auto params = session.a2l.instances.find("params");
    if (params == session.a2l.instances.end()) {
        session.failure = "the A2L has no INSTANCE params";
        return false;
    }
    Bytes setMta = {kSetMta, 0, 0, params->second.extension};
    for (int shift = 0; shift < 32; shift += 8) {
        setMta.push_back(static_cast<std::uint8_t>(params->second.address >> shift));
    }
    Bytes answer;
    if (!Ask(master, setMta, "SET_MTA", &session.failure) ||
        !Ask(master, {kUpload, kParametersSize}, "UPLOAD", &session.failure, &answer)) {
        return false;
    }
    if (answer.size() != kParametersSize + 1u) {
        session.failure = "UPLOAD of the parameters answered " + Hex(answer);
        return false;
    }
    session.parameters.assign(answer.begin() + 1, answer.end());
    return true;
}

bool RunMaster(XcpMaster& master, CDemoSession& session) {
    if (!Ask(master, {kConnect, 0}, "CONNECT", &session.failure, &session.connectAnswer)) return false;
    if (session.connectAnswer.size() < 8 || (session.connectAnswer[2] & 0x01) != 0) {
        session.failure = "CONNECT answered " + Hex(session.connectAnswer) + ": the master speaks Intel byte order only";
        return false;
    }
    if (!Ask(master, {kGetStatus}, "GET_STATUS", &session.failure)) return false;
    if (!Ask(master, {kGetDaqProcessorInfo}, "GET_DAQ_PROCESSOR_INFO", &session.failure, &session.daqProcessorInfo) ||
        !Ask(master, {kGetDaqResolutionInfo}, "GET_DAQ_RESOLUTION_INFO", &session.failure,
             &session.daqResolutionInfo)) {
        return false;
    }
    if (!UploadA2l(master, session)) return false;
    session.a2l = ReadA2lFacts(std::string(session.uploadedA2l.begin(), session.uploadedA2l.end()));
    if (!UploadParameters(master, session)) return false;

    std::optional<DaqSetup> setup = CDemoDaqSetup(session.a2l, &session.failure);
    if (!setup) return false;
    session.setup = *setup;
    for (const Bytes& command : ConfigurationCommands(session.setup)) {
        if (!Ask(master, command, "DAQ configuration", &session.failure)) return false;
    }
    if (!Measure(master, session)) return false;
    return Ask(master, {kDisconnect}, "DISCONNECT", &session.failure);
}

std::string LastLine(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// The rows but the A2L's upload (GET_ID and the UPLOADs after it, with their
// answers).
std::vector<nlohmann::json> WithoutA2lUpload(const std::vector<nlohmann::json>& rows) {
    std::vector<nlohmann::json> kept;
    bool uploading = false;
    for (const nlohmann::json& row : rows) {
        if (row["kind"] == "CMD") uploading = row["name"] == "GET_ID" || (uploading && row["name"] == "UPLOAD");
        if (!uploading) kept.push_back(row);
    }
    return kept;
}

// The records as pcapng, and the monitor's reading of it (jsonl) with these
// options, into *rows.
std::string WriteAndReadBack(const CDemoSession& session, const std::vector<nlohmann::json>& records,
                             const std::string& pcapng, std::vector<std::string> options, const std::string& name,
                             std::vector<nlohmann::json>* rows) {
    const std::string output = session.workDirectory + "/" + name;
    options.insert(options.end(), {"--format", "jsonl"});
    std::string failure = Recapture(records, {"--format", "pcapng"}, pcapng);
    if (failure.empty()) failure = ReadBack(pcapng, options, output);
    if (failure.empty()) *rows = tools::test::ParseJsonl(tools::test::ReadFile(output));
    return failure;
}

// The session's records and those without the A2L's upload, each as pcapng
// and read back; the session's pcapng also read back with no A2L given.
std::string ReadAgain(CDemoSession& session) {
    session.pcapng = session.workDirectory + "/session.pcapng";
    session.pcapngWithoutA2l = session.workDirectory + "/without-a2l.pcapng";
    std::string failure = WriteAndReadBack(session, session.rows, session.pcapng, {"--a2l", session.a2lPath},
                                           "named.jsonl", &session.namedRows);
    if (failure.empty()) {
        failure = WriteAndReadBack(session, WithoutA2lUpload(session.rows), session.pcapngWithoutA2l, {},
                                   "unnamed.jsonl", &session.unnamedRows);
    }
    if (failure.empty()) {
        const std::string output = session.workDirectory + "/uploaded.jsonl";
        failure = ReadBack(session.pcapng, {"--format", "jsonl"}, output);
        if (failure.empty()) session.uploadedRows = tools::test::ParseJsonl(tools::test::ReadFile(output));
    }
    return failure;
}

CDemoSession Run(Transport transport) {
    CDemoSession session;
    session.transport = transport;
    session.workDirectory = kWorkRoot + "/" + NameOf(transport);
    std::filesystem::remove_all(session.workDirectory);
    std::filesystem::create_directories(session.workDirectory);
    session.jsonl = session.workDirectory + "/monitor.jsonl";
    session.savedA2lPath = session.workDirectory + "/saved.a2l";

    auto monitor = ToolProcess::Start({kMonitorPath, "--all", "--clear", "--stats", "--save-a2l",
                                       session.savedA2lPath, "--format", "jsonl", "--output", session.jsonl});
    if (!monitor->WaitForStderrLine("tamsel-monitor: capture on")) {
        session.failure = "tamsel-monitor did not start: " + monitor->StderrSoFar();
        return session;
    }
    std::uint16_t slavePort = 0, tapPort = 0;
    auto cDemo = StartCDemo(transport, session.workDirectory, &slavePort, &session.failure);
    if (!cDemo) return session;
    auto tap = StartTap(transport, slavePort, &tapPort, &session.failure);
    if (!tap) return session;

    {
        std::unique_ptr<XcpMaster> master = XcpMaster::Connect(transport, tapPort, &session.failure);
        if (!master) return session;
        RunMaster(*master, session);
        session.sent = master->Sent();
        session.received = master->Received();
    }

    // The tap first: at its end it hands the library what it still holds,
    // and then the monitor takes everything.
    tap->Signal(SIGINT);
    const int tapExit = tap->Wait();
    session.tapSummary = LastLine(tap->StderrSoFar());
    cDemo->Signal(SIGTERM);
    session.cDemoExitCode = cDemo->Wait();
    session.cDemoStderr = cDemo->StderrSoFar();
    monitor->Signal(SIGTERM);
    const int monitorExit = monitor->Wait();
    session.monitorStderr = monitor->StderrSoFar();
    session.rows = tools::test::ParseJsonl(tools::test::ReadFile(session.jsonl));
    session.savedA2l = tools::test::ReadFile(session.savedA2lPath);
    session.a2lPath = session.workDirectory + "/c_demo_V1.5.a2l";
    session.a2lFile = tools::test::ReadFile(session.a2lPath);

    if (session.failure.empty() && tapExit != 0) {
        session.failure = "tamsel-tap exited with " + std::to_string(tapExit) + ": " + tap->StderrSoFar();
    }
    if (session.failure.empty() && monitorExit != 0) {
        session.failure = "tamsel-monitor exited with " + std::to_string(monitorExit) + ": " + session.monitorStderr;
    }
    if (session.failure.empty()) session.failure = ReadAgain(session);
    return session;
}

}  // namespace

std::string Recapture(const std::vector<nlohmann::json>& rows, const std::vector<std::string>& monitorOptions,
                      const std::string& output) {
    const std::string replayList = output + ".replay";
    {
        std::ofstream replay(replayList);
        for (const nlohmann::json& row : rows) {
            // Rows that are no record (the monitor's TIMEOUT and NOTE rows, an
            // overflow marker) have no type or no bytes.
            if (row["type"].is_null() || row["hex"].is_null()) continue;
            replay << row["type"] << " " << row["hex"].get<std::string>() << "\n";
        }
    }
    std::vector<std::string> argv = {kMonitorPath, "--all", "--clear", "--output", output};
    argv.insert(argv.end(), monitorOptions.begin(), monitorOptions.end());
    auto monitor = ToolProcess::Start(argv);
    if (!monitor->WaitForStderrLine("tamsel-monitor: capture on")) {
        return "tamsel-monitor (again, for " + output + ") did not start: " + monitor->StderrSoFar();
    }
    const tools::test::RunResult replayed = tools::test::RunTool({kReplayPath, replayList});
    monitor->Signal(SIGTERM);
    const int monitorExit = monitor->Wait();
    if (replayed.exitCode != 0) return "logging the records again for " + output + " failed: " + replayed.stderrText;
    if (monitorExit != 0) return "tamsel-monitor (again, for " + output + ") exited with " + std::to_string(monitorExit);
    return "";
}

std::string ReadBack(const std::string& input, const std::vector<std::string>& monitorOptions,
                     const std::string& output, std::string* stderrText) {
    std::vector<std::string> argv = {kMonitorPath, "--read", input, "--output", output};
    argv.insert(argv.end(), monitorOptions.begin(), monitorOptions.end());
    const tools::test::RunResult run = tools::test::RunTool(argv);
    if (stderrText != nullptr) *stderrText = run.stderrText;
    if (run.exitCode != 0) {
        return "tamsel-monitor --read " + input + " exited with " + std::to_string(run.exitCode) + ": " +
               run.stderrText;
    }
    return "";
}

const CDemoSession& SessionOver(Transport transport) {
    static std::map<Transport, CDemoSession> sessions;
    auto found = sessions.find(transport);
    if (found == sessions.end()) found = sessions.emplace(transport, Run(transport)).first;
    return found->second;
}

}  // namespace tamsel::peers::test

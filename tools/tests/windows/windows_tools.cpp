#include "windows/windows_tools.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/jsonl_reader.h"

namespace tamsel::tools::test {

std::string RecordWithMonitor(const std::vector<std::string>& monitorArgs, const std::vector<std::string>& producer) {
    std::vector<std::string> args = {kMonitor};
    args.insert(args.end(), monitorArgs.begin(), monitorArgs.end());
    auto monitor = ToolProcess::Start(args);
    EXPECT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    const RunResult run = RunTool(producer);
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    monitor->Signal(0);
    EXPECT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
    return monitor->StderrSoFar();
}

bool CaptureLeftOn() {
    const RunResult look = RunTool({kMonitor, "--duration", "0.1"});
    EXPECT_EQ(look.exitCode, 0) << look.stderrText;
    return look.stderrText.find("capture was already on") != std::string::npos;
}

std::vector<std::string> SimSession(const std::string& log) {
    std::vector<std::string> args = {kSim, "--duration", "0.4", "--rate", "100", "--log", log};
    for (const std::string& comment : kComments) args.insert(args.end(), {"--comment", comment});
    return args;
}

std::vector<nlohmann::json> RecordRows(const std::string& path) {
    std::vector<nlohmann::json> rows = ParseJsonl(ReadFile(path));
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const nlohmann::json& row) { return row["kind"] == "TIMEOUT" || row["kind"] == "NOTE"; }),
               rows.end());
    return rows;
}

std::vector<LoggedItem> ItemsOf(const std::vector<nlohmann::json>& rows) {
    std::vector<LoggedItem> items;
    for (const nlohmann::json& row : rows) {
        const int type = row["type"].is_null() ? -1 : row["type"].get<int>();
        items.push_back(LoggedItem{type, type == 2 ? row["text"].get<std::string>() : BytesOfHex(row["hex"])});
    }
    return items;
}

void ExpectSameItems(const std::vector<LoggedItem>& seen, const std::vector<LoggedItem>& logged, const char* side) {
    const std::size_t common = std::min(seen.size(), logged.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!(seen[i] == logged[i])) {
            ADD_FAILURE() << side << ": item " << i << " is " << seen[i] << ", logged " << logged[i] << " (" << seen.size()
                          << " seen, " << logged.size() << " logged)";
            return;
        }
    }
    EXPECT_EQ(seen.size(), logged.size()) << side << ": the first " << common << " agree";
}

SimLog SplitBySender(const std::vector<LoggedItem>& seen) {
    SimLog log;
    for (const LoggedItem& item : seen) (item.type == 1 || item.type == 2 || item.type == 3 ? log.master : log.slave).push_back(item);
    return log;
}

ExtcapCapture::ExtcapCapture(const std::vector<std::string>& options, bool toolbar) {
    const std::string fifo = PipePath(dir_, "capture");
    reader_ = std::make_unique<FifoReader>(fifo);
    std::vector<std::string> argv = {kExtcap, "--capture", "--extcap-interface", "tamsel", "--fifo", fifo};
    const std::string toExtcap = PipePath(dir_, "to-extcap"), fromExtcap = PipePath(dir_, "from-extcap");
    if (toolbar) argv.insert(argv.end(), {"--extcap-control-in", toExtcap, "--extcap-control-out", fromExtcap});
    argv.insert(argv.end(), options.begin(), options.end());
    process_ = ToolProcess::Start(argv);
    // The header comes once capture is on.
    EXPECT_TRUE(reader_->WaitForHeader()) << process_->StderrSoFar();
    if (toolbar) {
        toolbar_ = std::make_unique<ToolbarSide>(toExtcap, fromExtcap);
        EXPECT_TRUE(toolbar_->Open());
    }
}

std::string ExtcapCapture::Terminate() {
    process_->Terminate();
    EXPECT_EQ(process_->Wait(), 1);  // TerminateProcess's exit code, as the test gives it
    std::string bytes;
    EXPECT_TRUE(reader_->WaitForEnd(&bytes));
    return bytes;
}

std::uint16_t UnusedPort(bool udp) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(s);
    return ntohs(address.sin_port);
}

std::size_t NoteFrames(const std::string& pcapng) {
    constexpr std::uint32_t kInterfaceDescription = 1, kEnhancedPacket = 6;
    constexpr std::uint16_t kTamselLinkType = 147;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, pcapng.data() + at, 4);
        return value;
    };
    std::vector<std::uint16_t> linkTypes;  // by interface id
    std::size_t notes = 0;
    for (std::size_t at = 0; at + 12 <= pcapng.size();) {
        const std::uint32_t type = u32(at), length = u32(at + 4);
        if (length < 12 || at + length > pcapng.size()) break;
        if (type == kInterfaceDescription && length >= 20) {
            std::uint16_t linkType = 0;
            std::memcpy(&linkType, pcapng.data() + at + 8, 2);
            linkTypes.push_back(linkType);
        } else if (type == kEnhancedPacket && length >= 32) {
            const std::uint32_t interface = u32(at + 8), captured = u32(at + 20);
            if (interface < linkTypes.size() && linkTypes[interface] == kTamselLinkType && captured >= 1 &&
                pcapng[at + 28] == '\0') {
                ++notes;
            }
        }
        at += length;
    }
    return notes;
}

}  // namespace tamsel::tools::test

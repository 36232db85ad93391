// The simulator's session as the Windows monitor writes it, for the Linux
// stage to hold against the Linux monitor and tshark (windows_session_check):
// recorded live as jsonl, and then its records logged again byte for byte
// and in order (the replay), for the monitor to write as jsonl, csv and
// pcapng, and for tamsel-extcap to write into Wireshark's pipe. The files go
// to TAMSEL_WINDOWS_SESSION_DIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "windows/windows_tools.h"

namespace tamsel::tools::test {
namespace {

TEST(WindowsSession, WrittenForTheLinuxCheck) {
    const std::filesystem::path to = std::filesystem::u8path(TAMSEL_WINDOWS_SESSION_DIR);
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to);
    const auto file = [&](const char* name) { return (to / name).generic_u8string(); };
    RecordWithMonitor({"--all", "--clear", "--format", "jsonl", "-o", file("session.jsonl")}, SimSession(file("sim.log")));
    const auto rows = RecordRows(file("session.jsonl"));
    ASSERT_GT(rows.size(), 100u);
    {
        std::ofstream replay(std::filesystem::u8path(file("replay.txt")), std::ios::binary);
        for (const nlohmann::json& row : rows) replay << row["type"] << " " << row["hex"].get<std::string>() << "\n";
    }
    for (const char* format : {"jsonl", "csv", "pcapng"}) {
        SCOPED_TRACE(format);
        RecordWithMonitor({"--all", "--clear", "--format", format, "-o", file((std::string("replay.") + format).c_str())},
                          {kReplay, file("replay.txt")});
    }
    EXPECT_EQ(RecordRows(file("replay.jsonl")).size(), rows.size());

    ExtcapCapture extcap({"--clear"});
    const RunResult replay = RunTool({kReplay, file("replay.txt")});
    EXPECT_EQ(replay.exitCode, 0) << replay.stderrText;
    EXPECT_TRUE(extcap.Reader().WaitForPackets(rows.size()));
    std::ofstream(std::filesystem::u8path(file("replay-extcap.pcapng")), std::ios::binary) << extcap.Terminate();
}

}  // namespace
}  // namespace tamsel::tools::test

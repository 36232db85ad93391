// What the tools' Windows tests share: where the programs are, a session of
// the simulator recorded by the monitor, and the rows a monitor wrote.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/sim_log_reader.h"
#include "support/test_files.h"
#include "support/tool_process.h"
#include "wireshark_side.h"

namespace tamsel::tools::test {

inline const std::string kMonitor = TAMSEL_MONITOR_PATH;
inline const std::string kSim = TAMSEL_SIM_PATH;
inline const std::string kTap = TAMSEL_TAP_PATH;
inline const std::string kProducer = TAMSEL_TEST_PRODUCER_PATH;
inline const std::string kReplay = TAMSEL_REPLAY_PATH;
inline const std::string kExtcap = TAMSEL_EXTCAP_PATH;

// Comments that a narrow command line in a Windows code page would lose, and
// ones that a text-mode stream would change.
inline const std::vector<std::string> kComments = {"Grüße aus Köln", "Ωμέγα 日本 ✓", "line\r\nbreak",
                                                    "quotes \"like this\", back\\slash\\"};

// Starts the monitor with `monitorArgs`, runs `producer` once capture is on,
// then stops the monitor with a console control event. Returns the monitor's
// standard error; fails the calling test when a step fails.
std::string RecordWithMonitor(const std::vector<std::string>& monitorArgs, const std::vector<std::string>& producer);

// Whether capture is still on after a consumer ended, as the next monitor
// finds it: from the named mapping, read without the lock.
bool CaptureLeftOn();

// The simulator's arguments for a short session with kComments, logging to `log`.
std::vector<std::string> SimSession(const std::string& log);

// The monitor's jsonl rows that stand for records (no TIMEOUT analysis rows).
std::vector<nlohmann::json> RecordRows(const std::string& path);

// What each side logged, as the monitor's rows show it: the master sends
// XCP commands and STIM, CCP commands and the comments; the slave the rest.
SimLog SplitBySender(const std::vector<LoggedItem>& seen);
std::vector<LoggedItem> ItemsOf(const std::vector<nlohmann::json>& rows);
// Fails the calling test where the two first differ, saying where.
void ExpectSameItems(const std::vector<LoggedItem>& seen, const std::vector<LoggedItem>& logged, const char* side);

// tamsel-extcap.exe capturing with `options` into a named pipe that the test
// serves, as Wireshark does, with the toolbar's pipes if asked for; ended as
// Wireshark ends it on Windows, by terminating it.
class ExtcapCapture {
public:
    ExtcapCapture(const std::vector<std::string>& options, bool toolbar = false);
    FifoReader& Reader() { return *reader_; }
    ToolbarSide& Toolbar() { return *toolbar_; }
    ToolProcess& Process() { return *process_; }
    // Terminates it; then everything that came through the pipe.
    std::string Terminate();

private:
    TempDir dir_;
    std::unique_ptr<FifoReader> reader_;
    std::unique_ptr<ToolProcess> process_;
    std::unique_ptr<ToolbarSide> toolbar_;
};

// A loopback port that nobody listens on for `udp` or TCP.
std::uint16_t UnusedPort(bool udp);

// The note frames of the DAQ decoder in a pcapng: packets on the interface of
// user link type 147 whose first byte is 0. They carry no record.
std::size_t NoteFrames(const std::string& pcapng);

}  // namespace tamsel::tools::test

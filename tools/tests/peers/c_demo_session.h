// One session of our master with XCPlite's c_demo through tamsel-tap, while
// tamsel-monitor takes what the tap logs: the processes, the session, and
// everything the checks read afterwards. The files (c_demo's A2L and log, the
// monitor's jsonl and pcapng) stay in the session's work directory for a look after a
// failure; it is emptied when a session starts.
//
// The session: CONNECT, GET_STATUS, GET_DAQ_PROCESSOR_INFO,
// GET_DAQ_RESOLUTION_INFO, GET_ID (type 4, the A2L) and the UPLOADs of the A2L,
// then the DAQ configuration (daq_setup.h) on the addresses the A2L gives,
// START_STOP_SYNCH (start selected), a measurement of at least a second and of
// a whole period of c_demo's main counter (so that the samples cross
// counter_max), START_STOP_SYNCH (stop all), DISCONNECT.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daq_setup.h"
#include "xcp_master.h"

namespace tamsel::peers::test {

struct CDemoSession {
    Transport transport = Transport::Udp;
    std::string workDirectory;
    // Empty when the session ran to its end; else the step that failed and why.
    std::string failure;

    // What the master sent and received, and the A2L it uploaded.
    std::vector<Bytes> sent;
    std::vector<ReceivedPacket> received;
    Bytes connectAnswer, daqProcessorInfo, daqResolutionInfo;
    Bytes uploadedA2l;
    DaqSetup setup;
    // From just before START_STOP_SYNCH (start) to just after the answer to
    // START_STOP_SYNCH (stop): every sample of the measurement falls within.
    std::chrono::steady_clock::duration measurementWindow{};

    // What the tools said: the monitor's rows (--format jsonl), its standard
    // error (with --stats), the tap's summary line.
    std::vector<nlohmann::json> rows;
    std::string monitorStderr;
    std::string tapSummary;
    // The same records as pcapng, as the monitor writes them.
    std::string pcapng;

    // c_demo's A2L as it wrote it into the work directory, and how it ended.
    std::string a2lFile;
    int cDemoExitCode = -1;
    std::string cDemoStderr;
};

// Runs the session the first time it is asked for on that transport; then
// returns the same one.
const CDemoSession& SessionOver(Transport transport);

// The monitor takes each record once, so another view of the session (another
// format, other options) is of its records logged again, byte for byte and in
// the same order, while another monitor, with these options, writes them to
// output. Empty, or what went wrong.
std::string Recapture(const CDemoSession& session, const std::vector<std::string>& monitorOptions,
                      const std::string& output);

}  // namespace tamsel::peers::test

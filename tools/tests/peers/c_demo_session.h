// One session of our master with XCPlite's c_demo through tamsel-tap, while
// tamsel-monitor takes what the tap logs: the processes, the session, and
// everything the checks read afterwards. The files (c_demo's A2L and log, the
// monitor's jsonl, the A2L it saved, the pcapng and the captures read back)
// stay in the session's work directory for a look after a failure; it is
// emptied when a session starts.
//
// The session: CONNECT, GET_STATUS, GET_DAQ_PROCESSOR_INFO,
// GET_DAQ_RESOLUTION_INFO, GET_ID (type 4, the A2L) and the UPLOADs of the A2L,
// SET_MTA to c_demo's calibration parameters and an UPLOAD of them, then the
// DAQ configuration (daq_setup.h) on the addresses the A2L gives,
// START_STOP_SYNCH (start selected), a measurement of at least a second and of
// a whole period of c_demo's main counter (so that the samples cross
// counter_max), START_STOP_SYNCH (stop all), DISCONNECT.
//
// The monitor that watches it names and scales by the A2L the master uploads
// (and saves it, --save-a2l). The records are also written as pcapng and read
// back from it, as a user reads a capture again once an A2L has come: with
// --a2l naming c_demo's file, and with none, named by the upload in it. And
// the records without the A2L's upload (GET_ID and its UPLOADs) as pcapng
// too, read back by a monitor that then has no A2L at all.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "a2l_facts.h"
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
    A2lFacts a2l;  // what the uploaded A2L says
    // The bytes of c_demo's calibration segment the master uploaded
    // (kParametersSize from the start of the INSTANCE params).
    Bytes parameters;
    DaqSetup setup;
    // From just before START_STOP_SYNCH (start) to just after the answer to
    // START_STOP_SYNCH (stop): every sample of the measurement falls within.
    // Its start is on the clock of ReceivedPacket::at.
    std::chrono::steady_clock::time_point measurementStart;
    std::chrono::steady_clock::duration measurementWindow{};

    // What the tools said: the monitor's rows (--format jsonl, in the file
    // `jsonl`), its standard error (with --stats), the A2L it saved
    // (--save-a2l), the tap's summary line.
    std::vector<nlohmann::json> rows;
    std::string jsonl;
    std::string monitorStderr;
    std::string savedA2l;
    std::string savedA2lPath;
    std::string tapSummary;
    // The same records as pcapng, as the monitor writes them, and read back
    // from it with --a2l naming c_demo's file (namedRows) and with no A2L
    // given, named by the one the capture uploads (uploadedRows); those
    // records without the A2L's upload as pcapng, and read back from it
    // (named by no A2L).
    std::string pcapng, pcapngWithoutA2l;
    std::vector<nlohmann::json> namedRows, uploadedRows, unnamedRows;

    // c_demo's A2L as it wrote it into the work directory, and how it ended.
    std::string a2lFile;
    std::string a2lPath;
    int cDemoExitCode = -1;
    std::string cDemoStderr;
};

// Runs the session the first time it is asked for on that transport; then
// returns the same one.
const CDemoSession& SessionOver(Transport transport);

// The monitor takes each record once, so another view of the session (another
// format, other options) is of its records logged again, byte for byte and in
// the same order, while another monitor, with these options, writes them to
// output. `rows`: a monitor's rows of the session, or some of them; those that
// are no record (TIMEOUT, NOTE) are passed over. Empty, or what went wrong.
std::string Recapture(const std::vector<nlohmann::json>& rows, const std::vector<std::string>& monitorOptions,
                      const std::string& output);

// tamsel-monitor --read input, with these options, writing output; *stderrText
// gets what it said there. Empty, or what went wrong.
std::string ReadBack(const std::string& input, const std::vector<std::string>& monitorOptions,
                     const std::string& output, std::string* stderrText = nullptr);

}  // namespace tamsel::peers::test

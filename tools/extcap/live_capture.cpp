#include "extcap/live_capture.h"

#include <tamsel.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "extcap/extcap_pipes.h"
#include "extcap/toolbar.h"
#include "pipeline/a2l_files.h"
#include "pipeline/capture_session.h"
#include "pipeline/traffic_summary.h"
#include "os/os.h"
#include "output/output_sink.h"

namespace tamsel::tools {
namespace {

const LibraryCalls kLibrary = {kAreaTag, &GetXcpCommand, &CaptureOptions, &ClearBuffer};

// A record drained waits at most this long before it is written: Wireshark
// may end this process at any moment.
constexpr long kLongestNapNs = 5000000;

int Fail(const std::string& why) {
    fmt::print(stderr, "tamsel-extcap: {}\n", why);
    return 1;
}

CaptureChoice ChoiceOf(const ExtcapRequest& r) {
    CaptureChoice choice;
    choice.commands = r.commands;
    choice.daq = r.daq;
    choice.stim = r.stim;
    choice.clear = r.clear;
    // Wireshark passes every option, chosen or default; a kind counts as asked
    // for only when its value is one the default is not.
    choice.commandsAsked = r.commandsAsked;
    choice.daqAsked = r.daqAsked;
    choice.stimAsked = r.stimAsked;
    return choice;
}

// What the toolbar hears at the start: how this capture stands.
void SayHowItStands(Toolbar& toolbar, const CaptureStand& stand) {
    const std::string kinds = KindsOf(stand.kinds.commands, stand.kinds.daq, stand.kinds.stim);
    const std::string options =
        stand.optionsSet ? fmt::format("Its options are now {}, as this capture's options ask", kinds)
                         : fmt::format("Its options are left as they are ({}): pick On or Off for Commands and "
                                       "responses, DAQ or STIM in the interface's options to change them",
                                       kinds);
    if (stand.clearedOthers) {
        toolbar.Warn(fmt::format("Capture was on for another consumer: the ring was emptied (Clear the ring at "
                                 "start) and capture switched on again. {}; capture stays on when this capture "
                                 "ends.",
                                 options));
        return;
    }
    if (stand.switchedOn) {
        toolbar.Log(fmt::format("capture on ({})", kinds));
        return;
    }
    toolbar.Warn(fmt::format(
        "Capture was already on, switched on by another consumer (or one that ended without switching it off: "
        "tamsel-monitor --switch-off switches it off). "
        "Consumers share one ring: each record goes to whichever takes it first, so records may be missing "
        "here. {}; capture stays on when this capture ends.",
        options));
}

}  // namespace

int RunLiveCapture(const ExtcapRequest& r) {
    CatchStopsOfARun();
    std::string why;
    // An A2L that cannot be read fails the capture before it starts, with
    // FILE:LINE: what is wrong; its warnings go to the toolbar's log below.
    std::shared_ptr<const a2l::Model> a2l;
    std::vector<std::string> a2lWarnings;
    if (!r.a2lPath.empty()) {
        a2l = LoadA2l(r.a2lPath, &why, &a2lWarnings);
        if (!a2l) {
            const int status = Fail("A2L: " + why);
            extcap_pipes::LetReaderGo(r.fifo);
            return status;
        }
    }
    CaptureSession capture(ChoiceOf(r), kLibrary, DrainLimits{}, os::StopFlag());
    if (!capture.Prepare(r.bufferBytes, &why)) {
        const int status = Fail(why);
        extcap_pipes::LetReaderGo(r.fifo);
        return status;
    }
    bool stopped = false;
    const int fifo = extcap_pipes::OpenCaptureFifo(r.fifo, &why, &stopped);
    if (fifo < 0) return stopped ? 0 : Fail(why);
    struct CloseFifo {
        int fifo;
        ~CloseFifo() { extcap_pipes::ClosePipe(fifo); }
    } closeFifo{fifo};
    if (!capture.Start(&why)) return Fail(why);

    SessionInfo session = capture.Session();
    session.ccpMasterId = r.ccpMasterId;
    session.ccpSlaveId = r.ccpSlaveId;
    session.application = "tamsel-extcap";
    OutputSink sink(fifo);
    std::unique_ptr<RecordWriter> writer = MakePcapngWriter(sink, session);
    writer->Begin();
    // The reader waits for the file's header before it counts as started.
    sink.Flush();

    ToolbarActions actions;
    actions.logComment = [](const std::string& text) { return AddComment(text.c_str()) == 1; };
    actions.clearRing = [&capture] { capture.RequestClear(); };
    Toolbar toolbar(r.controlIn, r.controlOut, actions);
    SayHowItStands(toolbar, capture.Stand());
    for (const std::string& warning : a2lWarnings) toolbar.Warn("A2L: " + warning);

    TrafficSummary summary;
    if (!sink.Failed()) {
        OutputSettings settings;
        settings.longestNapNs = kLongestNapNs;
        settings.flushOften = true;
        settings.daq = r.daqSettings;
        settings.a2l = a2l;
        capture.Write(*writer, sink, settings, summary, nullptr, nullptr);
    }
    capture.End();
    toolbar.Log(summary.Line(capture.Seconds()));
    toolbar.Stop();
    // A reader that went away ended the capture; anything else is an error of it.
    if (sink.Failed() && !sink.ReaderGone()) return Fail("cannot write to the fifo " + r.fifo + ": " + sink.Error());
    return 0;
}

}  // namespace tamsel::tools

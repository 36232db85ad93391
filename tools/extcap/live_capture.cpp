#include "extcap/live_capture.h"

#include <tamsel.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "extcap/extcap_pipes.h"
#include "extcap/toolbar.h"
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
    // Wireshark passes every option, chosen or default: the kinds always
    // count as asked for.
    choice.kindsAsked = true;
    return choice;
}

// What the toolbar hears at the start: how this capture stands.
void SayHowItStands(Toolbar& toolbar, const CaptureStand& stand, const ExtcapRequest& r) {
    const std::string kinds = KindsOf(r.commands, r.daq, r.stim);
    if (stand.clearedOthers) {
        toolbar.Warn("Capture was on for another consumer: the ring was emptied (Clear the ring at start) and "
                     "capture switched on afresh for this capture. The other consumer now shares it.");
    }
    if (stand.switchedOn) {
        toolbar.Log(fmt::format("capture on ({})", kinds));
        return;
    }
    toolbar.Warn(fmt::format(
        "Capture was already on, switched on by another consumer (or one that ended without switching it off). "
        "Consumers share one ring: each record goes to whichever takes it first, so records may be missing "
        "here. Its options are now {}; capture stays on when this capture ends.",
        kinds));
}

}  // namespace

int RunLiveCapture(const ExtcapRequest& r) {
    CatchStopsOfARun();
    CaptureSession capture(ChoiceOf(r), kLibrary, DrainLimits{}, os::StopFlag());
    std::string why;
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
    SayHowItStands(toolbar, capture.Stand(), r);

    TrafficSummary summary;
    if (!sink.Failed()) {
        OutputSettings settings;
        settings.longestNapNs = kLongestNapNs;
        settings.flushOften = true;
        settings.daq = r.daqSettings;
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

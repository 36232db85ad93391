// One consumer's capture from start to end, as tamsel-monitor and
// tamsel-extcap both run it: the area looked at and the buffer reserved,
// capture taken (switched on, or found on and shared), the drain on a thread
// of its own and the output loop on the caller's, and at the end capture
// switched off again if this consumer switched it on, so that producers do
// not fill a ring that nobody drains any more.
//
// It reaches the library only through the calls it is given, so that the
// same objects serve the product's build and the test copy's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pipeline/area_objects.h"
#include "pipeline/capture_buffer.h"
#include "pipeline/drain.h"
#include "pipeline/output_loop.h"
#include "output/record_writer.h"

namespace tamsel::tools {

// The library this consumer is linked with: its calls, and the tag in its
// object names (kAreaTag), for looking at the area's objects.
struct LibraryCalls {
    const char* areaTag;
    TakeCall take;  // GetXcpCommand
    std::uint8_t (*captureOptions)(std::uint8_t enable, std::uint8_t commands, std::uint8_t daq,
                                   std::uint8_t stim);
    void (*clearBuffer)();
};

// The kinds of traffic captured: the option bytes but `enabled`.
struct CaptureKinds {
    bool commands = true;
    bool daq = false;
    bool stim = false;
};

// What the consumer asks for.
struct CaptureChoice {
    bool commands = true;
    bool daq = false;
    bool stim = false;
    // Empty the ring and switch capture on afresh, also over another consumer
    // (whose capture it stays: the clear takes nobody's capture over).
    bool clear = false;
    bool noSwitch = false;  // drain as found, switching nothing
    // Whether the kinds were asked for: only then are the options of a capture
    // that another consumer switched on changed (they apply to every consumer).
    bool kindsAsked = false;
    // The same, kind by kind, for a consumer whose kinds may each be left to
    // the defaults: over a capture found on, a kind asked for neither here nor
    // by kindsAsked keeps the value it was found with.
    bool commandsAsked = false, daqAsked = false, stimAsked = false;
};

// How this consumer stands to capture, and how its timestamps read.
struct CaptureStand {
    bool switchedOn = false;     // by this consumer: its times count from then
    bool ownsCapture = false;    // it switched capture on from off, and so switches it off at the end
    bool clearedOthers = false;  // it emptied a ring that another consumer had capture on for
    bool optionsSet = false;     // capture was on: it set the kinds asked for
    // The options of a capture found on (when the area could be read).
    std::optional<AreaOptions> foundOptions;
    // The kinds in force once it has started: as it set them, or as found.
    CaptureKinds kinds;
    Clock clock = Clock::SinceSwitchOn;
    std::uint32_t timestampBase = 0;
    std::uint32_t clockZeroTick = 0;
    std::int64_t startUnixMs = 0;  // wall-clock time of the switch-on, or of the start
};

// What ends a consumer's run from outside sets os::StopFlag(), which the
// drain looks at between takes: Ctrl-C, SIGTERM (also how Wireshark ends an
// extcap on Linux) and SIGHUP, or a console's control events on Windows. The
// run then ends as at the end of --duration: what was waiting is taken and
// written, and capture is switched off if this consumer switched it on. A
// reader that goes away (a closed pipe or fifo), or a file size limit, ends
// it through a write error instead. On Linux a stop also ends a blocking
// open or wait at once: the handlers do not restart an interrupted call.
void CatchStopsOfARun();

class CaptureSession {
public:
    CaptureSession(const CaptureChoice& choice, const LibraryCalls& calls, const DrainLimits& limits,
                   const std::atomic<bool>& stopRequested);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Before anything is switched: looks at the area's objects and reserves
    // the buffer. False when the capture cannot start; `why` then says so, in
    // one line, or for an area that the library refuses in a report of several.
    bool Prepare(std::uint64_t bufferBytes, std::string* why);
    // Takes capture, starts the drain thread and waits for the library's first
    // answer. False, with capture left as it was found and `why` set, when the
    // library does not answer.
    bool Start(std::string* why);
    const CaptureStand& Stand() const { return stand_; }
    // The session's clock for the writers; the caller adds what is its own.
    SessionInfo Session() const;

    // Decodes and writes on this thread until the drain has finished and
    // everything taken is written, or the output fails. The clock fields of
    // `settings` are the session's own.
    OutputEnd Write(RecordWriter& writer, OutputSink& sink, OutputSettings settings, TrafficSummary& summary,
                    SessionStats* stats, StatusLine* status);
    // From any thread while the drain runs: drops what waits in the ring and
    // switches capture on afresh with the options it had; the records' clock
    // goes on. A capture that another consumer had on stays that consumer's.
    void RequestClear() { drain_->RequestRestart(); }
    // Waits for the drain thread and switches capture off if this consumer
    // switched it on from off. Called by the destructor too; does its work once.
    void End();

    const Drain& DrainState() const { return *drain_; }
    // From the start of the drain to End().
    double Seconds() const;

private:
    static std::optional<std::uint32_t> Restart(void* self);
    void Take(const AreaInspection& area);
    // The kinds to set over a capture found on with `found`.
    CaptureKinds KindsOver(const AreaOptions& found) const;
    bool AnyKindAsked() const;
    // CaptureOptions with these kinds; true when the call switched capture on.
    bool SetOptions(std::uint8_t enable, const CaptureKinds& kinds);
    // ClearBuffer, then capture on again: with the options it had when it
    // was on (`found`), else with this consumer's. True when the switch-on
    // was this consumer's.
    bool ClearAndSwitchOn(const std::optional<AreaOptions>& found, CaptureKinds* kinds);

    CaptureChoice choice_;
    LibraryCalls calls_;
    DrainLimits limits_;
    const std::atomic<bool>& stopRequested_;
    AreaInspection area_;
    std::unique_ptr<CaptureBuffer> buffer_;
    std::unique_ptr<Drain> drain_;
    std::thread drainThread_;
    CaptureStand stand_;
    // Capture switched on from off by a restart on the drain thread, which this
    // consumer then owns; read after the join.
    bool restartOwnsCapture_ = false;
    bool ended_ = false;
    std::chrono::steady_clock::time_point start_{}, end_{};
};

}  // namespace tamsel::tools

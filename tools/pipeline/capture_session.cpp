#include "pipeline/capture_session.h"

#include <fmt/format.h>

#include <limits>
#include <new>

#include "os/os.h"

namespace tamsel::tools {
namespace {

std::int64_t UnixMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string WithoutFinalLineBreak(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string CannotAttach(const char* what, const AreaInspection& area) {
    return WithoutFinalLineBreak(fmt::format("{}; nothing can be captured:\n{}", what, AttachReport(area)));
}

// The options of the area when capture is on in it.
std::optional<AreaOptions> OnIn(const AreaInspection& area) {
    return area.options && area.options->enabled ? area.options : std::nullopt;
}

}  // namespace

void CatchStopsOfARun() {
    os::CatchStopRequests();
    os::ReportWriteFailuresAsErrors();
}

CaptureSession::CaptureSession(const CaptureChoice& choice, const LibraryCalls& calls, const DrainLimits& limits,
                               const std::atomic<bool>& stopRequested)
    : choice_(choice), calls_(calls), limits_(limits), stopRequested_(stopRequested) {}

CaptureSession::~CaptureSession() { End(); }

bool CaptureSession::Prepare(std::uint64_t bufferBytes, std::string* why) {
    area_ = os::InspectArea(calls_.areaTag);
    if (Refused(area_)) {
        *why = CannotAttach("the library could not attach to the capture area", area_);
        return false;
    }
    // The buffer is touched page by page at start: one larger than the
    // machine could hold would bring the OOM killer rather than an error.
    const std::uint64_t memory = os::PhysicalMemoryBytes();
    if (memory > 0 && bufferBytes > memory / 2) {
        *why = fmt::format("--buffer {} MiB is more than half of this machine's memory", bufferBytes >> 20);
        return false;
    }
    const std::string cannotReserve = fmt::format("cannot reserve a buffer of {} MiB (--buffer)", bufferBytes >> 20);
    if (bufferBytes > std::numeric_limits<std::size_t>::max()) {  // a 32-bit program's
        *why = cannotReserve;
        return false;
    }
    try {
        buffer_ = std::make_unique<CaptureBuffer>(static_cast<std::size_t>(bufferBytes));
    } catch (const std::bad_alloc&) {
        *why = cannotReserve;
        return false;
    }
    return true;
}

bool CaptureSession::AnyKindAsked() const {
    return choice_.kindsAsked || choice_.commandsAsked || choice_.daqAsked || choice_.stimAsked;
}

CaptureKinds CaptureSession::KindsOver(const AreaOptions& found) const {
    const auto pick = [&](bool asked, bool chosen, bool foundOn) { return choice_.kindsAsked || asked ? chosen : foundOn; };
    return CaptureKinds{pick(choice_.commandsAsked, choice_.commands, found.commands),
                        pick(choice_.daqAsked, choice_.daq, found.daq), pick(choice_.stimAsked, choice_.stim, found.stim)};
}

bool CaptureSession::SetOptions(std::uint8_t enable, const CaptureKinds& kinds) {
    return calls_.captureOptions(enable, kinds.commands ? 1 : 0, kinds.daq ? 1 : 0, kinds.stim ? 1 : 0) == 1;
}

bool CaptureSession::ClearAndSwitchOn(const std::optional<AreaOptions>& found, CaptureKinds* kinds) {
    // The clear leaves capture off with the initial options; a capture that
    // was on comes back as it was, for whoever had it on.
    calls_.clearBuffer();
    *kinds = found ? KindsOver(*found) : CaptureKinds{choice_.commands, choice_.daq, choice_.stim};
    return SetOptions(1, *kinds);
}

// Switches capture on unless another consumer has it on already: then it
// takes the raw ticks and counts from its own start, and changes the options
// only when the kinds were asked for. A clear empties the ring first and
// switches capture on again, but owns it only if it was off.
void CaptureSession::Take(const AreaInspection& area) {
    if (choice_.noSwitch) {
        stand_.clock = Clock::RawTick;
        return;
    }
    const std::optional<AreaOptions> found = OnIn(area);
    const CaptureKinds chosen{choice_.commands, choice_.daq, choice_.stim};
    if (choice_.clear) {
        stand_.clearedOthers = found.has_value();
        stand_.clockZeroTick = os::TickNow();
        stand_.switchedOn = ClearAndSwitchOn(found, &stand_.kinds);
        stand_.ownsCapture = stand_.switchedOn && !found;
        if (stand_.switchedOn && found) {
            stand_.foundOptions = found;
            stand_.optionsSet = AnyKindAsked();
        }
    } else if (!found) {
        stand_.clockZeroTick = os::TickNow();
        stand_.kinds = chosen;
        stand_.switchedOn = stand_.ownsCapture = SetOptions(1, chosen);
    }
    stand_.startUnixMs = UnixMsNow();
    if (stand_.switchedOn) return;

    // Shared: found on, or switched on by another consumer in between.
    const std::uint32_t start = os::TickNow();
    stand_.foundOptions = area.options;
    stand_.kinds = area.options ? CaptureKinds{area.options->commands, area.options->daq, area.options->stim} : chosen;
    if (AnyKindAsked()) {
        stand_.kinds = area.options ? KindsOver(*area.options) : chosen;
        stand_.switchedOn = stand_.ownsCapture = SetOptions(1, stand_.kinds);
        if (stand_.switchedOn) {
            // Switched off in between by its owner: this consumer switched it on after all.
            stand_.clockZeroTick = start;
            stand_.foundOptions.reset();
            return;
        }
        stand_.optionsSet = true;
    }
    stand_.clock = Clock::SinceStart;
    stand_.timestampBase = start;
    stand_.clockZeroTick = start;
}

bool CaptureSession::Start(std::string* why) {
    Take(area_);
    drain_ = std::make_unique<Drain>(*buffer_, calls_.take, limits_, stopRequested_);
    drain_->SetRestart(&CaptureSession::Restart, this);
    start_ = std::chrono::steady_clock::now();
    drainThread_ = std::thread([this] { drain_->Run(); });
    // The first take says whether the library answers at all.
    while (drain_->First() == FirstAnswer::Waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (drain_->First() == FirstAnswer::NoAnswer) {
        End();
        *why = CannotAttach("the capture area does not answer", os::InspectArea(calls_.areaTag));
        return false;
    }
    return true;
}

SessionInfo CaptureSession::Session() const {
    SessionInfo session;
    session.clock = stand_.clock;
    session.switchOnUnixMs = stand_.clock == Clock::RawTick ? 0 : stand_.startUnixMs;
    return session;
}

OutputEnd CaptureSession::Write(RecordWriter& writer, OutputSink& sink, OutputSettings settings,
                                TrafficSummary& summary, SessionStats* stats, StatusLine* status) {
    settings.clock = stand_.clock;
    settings.timestampBase = stand_.timestampBase;
    settings.clockZeroTick = stand_.clockZeroTick;
    OutputLoop loop(*buffer_, *drain_, writer, sink, settings, summary, stats, status);
    return loop.Run();
}

std::optional<std::uint32_t> CaptureSession::Restart(void* self) {
    auto& session = *static_cast<CaptureSession*>(self);
    // Whose capture it is, as it stands now: another consumer may have
    // switched it on, or off, since this one started.
    const std::optional<AreaOptions> found = OnIn(os::InspectArea(session.calls_.areaTag));
    const bool owned = session.stand_.ownsCapture || session.restartOwnsCapture_;
    const std::uint32_t switchOnTick = os::TickNow();
    CaptureKinds kinds;
    if (!session.ClearAndSwitchOn(found, &kinds)) return std::nullopt;
    session.restartOwnsCapture_ = owned || !found;
    return switchOnTick;
}

void CaptureSession::End() {
    if (ended_ || !drain_) return;
    ended_ = true;
    drain_->Abandon();  // no effect on a drain that has finished
    if (drainThread_.joinable()) drainThread_.join();
    end_ = std::chrono::steady_clock::now();
    if (stand_.ownsCapture || restartOwnsCapture_) SetOptions(0, stand_.kinds);
}

double CaptureSession::Seconds() const {
    const auto end = ended_ ? end_ : std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start_).count();
}

}  // namespace tamsel::tools

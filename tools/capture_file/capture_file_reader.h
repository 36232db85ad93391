// Captures that tamsel-monitor wrote, read back (--read): its pcapng and its
// JSON lines give the entries they hold as the drain gave them, in order,
// with their timestamps on the clock they were taken on, so that decoding,
// pairing, statistics and every writer work on them as on a live capture.
//
// Rows that the pairing makes (TIMEOUT) and the decoder's notes (NOTE rows,
// note frames) are not entries: they are skipped, and made again from the
// entries. The note that names the DAQ settings a capture was decoded by is
// kept, so that it decodes by them again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture_file/input_bytes.h"
#include "decoder/captured_record.h"
#include "decoder/daq/daq_settings.h"

namespace tamsel::tools {

// What a capture says of its clock.
struct CaptureStart {
    Clock clock = Clock::SinceSwitchOn;
    // Wall-clock time at which the records' clock reads 0, in ms since 1970;
    // 0 with raw ticks, and when the file does not say (see `unknownStart`).
    std::int64_t unixMs = 0;
    // Why the wall-clock start is not known, in words; empty when it is.
    std::string unknownStart;
};

// How reading ended, once Next() returned false.
enum class ReadEnd { Whole, CutShort, Wrong, ReadError };

struct CaptureReadOptions {
    // The CAN identifiers of CCP master and slave frames, for frames that do
    // not carry their direction.
    std::uint32_t ccpMasterId = 0x7E0;
    std::uint32_t ccpSlaveId = 0x7E1;
};

class CaptureFileReader {
public:
    virtual ~CaptureFileReader() = default;

    virtual const char* FormatName() const = 0;
    const CaptureStart& Start() const { return start_; }
    // The next entry: a record, or an overflow marker. False at the end, or
    // where the file is cut short or holds what no capture holds.
    bool Next(CapturedRecord* entry) {
        if (pending_) {
            pending_ = false;
            *entry = std::move(first_);
            return true;
        }
        return !finished_ && Take(entry);
    }
    ReadEnd End() const { return end_; }
    // What is wrong or missing, in words, once Next() returned false.
    const std::string& Problem() const { return problem_; }
    // When the capture stopped, on the records' clock, if the file says.
    std::optional<std::uint32_t> Stop() const { return stop_; }
    // The latest time at which the file reports a command unanswered, on the
    // records' clock: that command's time had run out during the capture.
    std::optional<std::uint32_t> LastTimeout() const { return lastTimeout_; }
    // The DAQ settings given when the capture was written, as its note names
    // them, seen so far: the note comes before the first record (after any
    // overflow markers the capture begins with), so ask once Next() has
    // given the first record.
    const daq::DaqSettings& DaqSettingsGiven() const { return daqGiven_; }

protected:
    // The next entry from the file, as Next() gives it. A reader's Open takes
    // the first one ahead into first_ (pending_), to learn from it what the
    // file's header leaves unsaid; Next() gives it first.
    virtual bool Take(CapturedRecord* entry) = 0;

    // A note of the decoder, skipped; the one naming the settings given is kept.
    void Noted(std::string_view note) {
        if (const auto given = daq::SettingsOfGivenNote(note)) daqGiven_ = *given;
    }
    bool Finish(ReadEnd end, std::string problem = {}) {
        end_ = end;
        problem_ = std::move(problem);
        return false;
    }

    CaptureStart start_;
    std::optional<std::uint32_t> stop_;
    std::optional<std::uint32_t> lastTimeout_;
    daq::DaqSettings daqGiven_;
    CapturedRecord first_;
    bool pending_ = false;
    bool finished_ = false;  // nothing more to take

private:
    ReadEnd end_ = ReadEnd::Whole;
    std::string problem_;
};

// Looks at the first bytes and reads what comes before the first entry.
// Null, with `problem` set, for input that is no capture tamsel-monitor
// writes, or that says so within its first entry.
std::unique_ptr<CaptureFileReader> OpenCaptureFile(InputBytes& input, const CaptureReadOptions& options,
                                                   std::string* problem);

std::unique_ptr<CaptureFileReader> OpenPcapngCapture(InputBytes& input, const CaptureReadOptions& options,
                                                     std::string* problem);
std::unique_ptr<CaptureFileReader> OpenJsonlCapture(InputBytes& input, std::string* problem);

}  // namespace tamsel::tools

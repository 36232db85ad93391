// The DAQ layout tracker over any capture: the input is a run of records, each
// a traffic type, a length and its bytes, decoded in order with the settings
// the first byte gives. Whatever the configuration (out of order, out of
// range, refused, lists and ODTs by the thousand, entries past MAX_DTO) and
// whatever the packets, the tracker must end, stay within its bounds, and
// give fields that agree with the packet: every signal's bytes inside it,
// values where and only where its bytes are, a fault wherever no list decodes
// it. The fields are then laid out as jsonl and text do.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "decoder/daq/daq_tracker.h"
#include "output/daq_json.h"
#include "output/daq_text.h"

namespace {

using namespace tamsel::tools;

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz_daq_tracker: %s\n", what);
    std::abort();
}

// The settings given, from one byte: bits 0-2 the identification field (4 and
// up: not given), bits 3-4 the byte order (2 and 3: not given), bits 5-7 the
// timestamp (0: not given, else its size and a unit).
daq::DaqSettings SettingsOf(std::uint8_t b) {
    daq::DaqSettings settings;
    if ((b & 7) < 4) settings.idField = static_cast<daq::IdField>(b & 7);
    if (((b >> 3) & 3) < 2) settings.byteOrder = static_cast<daq::ByteOrder>((b >> 3) & 3);
    const int timestamp = b >> 5;
    if (timestamp != 0) {
        settings.timestamp = daq::TimestampSetting{static_cast<std::uint8_t>(timestamp <= 2 ? timestamp : 4),
                                                   timestamp > 4 ? std::optional<std::uint8_t>(timestamp) : std::nullopt};
    }
    return settings;
}

void CheckFields(const CapturedRecord& record, const daq::DaqFields& out) {
    Check(out.hasSignals == out.list.has_value(), "signals without a list, or a list without signals");
    Check(out.list.has_value() == out.odt.has_value(), "a list without an ODT");
    Check(!(out.layoutUnknown || out.unknownPid) || !out.fault.empty(), "a packet of no list without a fault");
    Check(!(out.layoutUnknown || out.unknownPid) || !out.list, "a packet of no list with a list");
    Check(!out.timeSeconds || out.timestamp, "seconds without a timestamp");
    for (const daq::Signal& signal : out) {
        Check(signal.rawLength == 0 || signal.rawLength == signal.size, "raw bytes of another size than the entry");
        Check(std::size_t{signal.rawOffset} + signal.rawLength <= record.bytes.size(), "raw bytes past the packet");
        const bool hasValue = signal.value.kind != daq::SignalValue::Kind::None;
        Check(hasValue == (signal.rawLength > 0 && signal.size <= 8), "a value without its bytes, or bytes without");
        if (signal.bit && hasValue) Check(signal.value.unsignedValue <= 1, "a bit that is neither 0 nor 1");
    }
}

void CheckBounds(const daq::Layout& layout) {
    Check(layout.OdtsFollowed() <= daq::kMostOdts, "more ODTs followed than the bound");
    Check(layout.EntriesFollowed() <= daq::kMostEntries, "more entries followed than the bound");
    Check(layout.lists.size() <= 0x10000, "more lists than a WORD numbers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    daq::DaqTracker tracker(SettingsOf(data[0]));
    daq::DaqFields out;
    CapturedRecord record;
    fmt::memory_buffer text;
    static constexpr std::uint8_t kTypes[] = {0, 1, 3, 4};
    std::size_t at = 1;
    while (at + 2 <= size) {
        record.type = kTypes[data[at] & 3];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        record.bytes.assign(data + at + 2, data + at + 2 + length);
        record.length = static_cast<std::uint16_t>(length);
        record.sequence++;
        at += 2 + length;
        tracker.Observe(record, out);
        CheckFields(record, out);
        CheckBounds(tracker.Xcp());
        CheckBounds(tracker.Ccp());
        Check(tracker.Notes().size() <= 8, "more notes before one record than there are kinds of them");
        text.clear();
        if (out.hasSignals) AppendSignalsJson(text, record.bytes, out);
        for (const daq::Signal& signal : out) {
            AppendSignalKey(text, signal);
            AppendSignalValue(text, signal.value);
        }
    }
    return 0;
}

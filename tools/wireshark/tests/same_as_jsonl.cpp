/*
 * Checks what Wireshark's dissector shows for a capture against the monitor's jsonl lines for the
 * same records. Dissect gathers each frame twice, as flat fields and as a JSON tree, and ExpectAll
 * pairs both with the lines by index. Expect then rebuilds the monitor's text for a line and
 * compares the text, the fields, the DAQ time and the signals. The decoder and the answer watch
 * keep their state from one line to the next, so lines must go through in capture order, starting
 * with the first. MonitorNotes and DissectorNotes bring the notes of the two sides into one form,
 * "frame: text", so that they can be compared as lists.
 */
#include "same_as_jsonl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "decoder/captured_record.h"
#include "output/daq_text.h"
#include "support/test_files.h"
#include "tshark_lua.h"

namespace tamsel::tools::test {
namespace {

// Compared as plain text on every line. A name that the line's protocol lacks in ProtocolFields
// must be null in the jsonl, so a field the dissector cannot show does not go unnoticed.
const std::vector<std::string> kCompared = {"kind", "name",     "answers",       "pid",      "counter",
                                           "code", "text",     "daq_list",      "odt",      "daq_timestamp",
                                           "daq_fault", "symbol"};
const std::vector<std::string> kDaqFields = {"daq_list", "odt", "daq_timestamp", "daq_fault", "symbol"};
// The signal fields that must match exactly. The value is not among them, because ExpectValue
// allows for the rounding of a double.
const std::vector<std::string> kSignalFields = {"name", "address", "extension", "size", "bit", "raw", "unit", "text"};

// The fields each protocol has of those compared.
const std::map<std::string, std::vector<std::string>>& ProtocolFields() {
    // Built once, on the first call. DissectorFields requests its fields from this same map, so a
    // name added here is also asked of tshark.
    static const std::map<std::string, std::vector<std::string>> fields = [] {
        std::map<std::string, std::vector<std::string>> all = {
            {"tamsel_xcp", {"kind", "name", "answers", "pid", "code", "text"}},
            {"tamsel_ccp", {"kind", "name", "answers", "pid", "counter", "code"}},
            {"tamsel", {"kind", "text", "type"}},
        };
        for (const char* protocol : {"tamsel_xcp", "tamsel_ccp"}) {
            auto& names = all[protocol];
            names.insert(names.end(), kDaqFields.begin(), kDaqFields.end());
            // These two stay out of kCompared since text equality does not fit them: Expect
            // compares the time with a tolerance, and the signals as a list of keys.
            names.insert(names.end(), {"daq_time_s", "signal"});
        }
        return all;
    }();
    return fields;
}

// Types 0 and 1 are XCP, 3 and 4 CCP; a null type or any other number falls to the plain protocol.
// The key itself must be there, as operator[] on a const json object does not add a missing one.
std::string Protocol(const nlohmann::json& line) {
    if (line["type"].is_null()) return "tamsel";
    const int type = line["type"];
    if (type == 0 || type == 1) return "tamsel_xcp";
    if (type == 3 || type == 4) return "tamsel_ccp";
    return "tamsel";
}

// A null becomes "(none)", the same text Expect looks for when a frame lacks a field. A string is
// returned as it is because dump would put quotes around it; the number 5 becomes "5".
std::string TextOf(const nlohmann::json& value) {
    if (value.is_null()) return "(none)";
    if (value.is_string()) return value;
    return value.dump();
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The monitor's text line for a DAQ or STIM packet, after its source, with
// --full: "DAQ list 0 odt 0 t=123 0x20001100=1000  [fault]"; one that did not
// decode as any other record, with its fault unless no layout was known.
std::string DaqInfo(const DecodedRecord& decoded) {
    const daq::DaqFields& daq = decoded.daq;
    if (!daq.list) {
        std::string info = decoded.Summary();
        // The fault is matched by its exact text, so rewording "layout unknown" in the decoder
        // would make it appear here.
        if (!daq.fault.empty() && daq.fault != "layout unknown") info += "  [" + daq.fault + "]";
        return info;
    }
    fmt::memory_buffer out;
    // The odt is read without a test of its own: a record with a list must have an odt too.
    fmt::format_to(fmt::appender(out), "{} list {} odt {}", decoded.kind, *daq.list, *daq.odt);
    if (daq.timestamp) fmt::format_to(fmt::appender(out), " t={}", *daq.timestamp);
    for (const daq::Signal& signal : daq) {
        out.push_back(' ');
        AppendSignalKey(out, signal);
        out.push_back('=');
        // A signal without a value still gets its key, as in "0x20001100=?", so the text lists
        // every signal of the packet.
        if (signal.value.kind == daq::SignalValue::Kind::None) {
            out.push_back('?');
        } else {
            AppendSignalValue(out, signal.value);
        }
    }
    if (!daq.fault.empty()) fmt::format_to(fmt::appender(out), "  [{}]", daq.fault);
    return fmt::to_string(out);
}

// A signal's key as the monitor's text shows it, from its jsonl object.
std::string SignalKey(const nlohmann::json& signal) {
    daq::Signal s;
    // Declared outside the if so that the characters live until AppendSignalKey has run, even if
    // the signal's name only refers to them.
    std::string name;
    if (!signal["name"].is_null()) {
        name = signal["name"];
        s.name = name;
    }
    s.address = signal["address"];
    s.extension = signal["extension"];
    if (!signal["bit"].is_null()) s.bit = signal["bit"].get<std::uint8_t>();
    fmt::memory_buffer out;
    AppendSignalKey(out, s);
    return fmt::to_string(out);
}

// The layers of one protocol in a frame's tree: one per packet.
std::vector<nlohmann::json> Layers(const nlohmann::json& tree, const std::string& protocol) {
    if (!tree.contains(protocol)) return {};
    const nlohmann::json& layers = tree[protocol];
    // With --no-duplicate-keys tshark joins repeated layers into an array, while a single layer
    // stays a plain object. Both end up as a vector here, so callers need only one loop.
    if (layers.is_array()) return layers.get<std::vector<nlohmann::json>>();
    return {layers};
}

// A signal's field in its subtree as the jsonl writes it: absent is null;
// the address in decimal; bytes without their colons.
nlohmann::json TreeValue(const nlohmann::json& signal, const std::string& protocol, const std::string& name) {
    const std::string key = protocol + ".signal." + name;
    if (!signal.contains(key)) return nullptr;
    std::string text = signal[key];
    // Base 16 accepts the 0x prefix: "0x20001100" gives 536875264, the form in which the jsonl
    // holds an address.
    if (name == "address") return std::stoull(text, nullptr, 16);
    if (name == "raw") {
        text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
        return text;
    }
    // These become numbers because json never holds a string equal to a number: "4" would differ
    // from 4.
    if (name == "extension" || name == "size" || name == "bit" || name == "value") return std::stoull(text);
    return text;
}

// A signal's value in its subtree against the jsonl's: signal.physical near
// it (Wireshark shows a double to 15 significant digits) wherever it is a
// number; signal.value exactly it where the dissector has one, which it must
// be for an unnamed signal's unsigned value, and cannot be for a negative or
// fractional one.
void ExpectValue(const nlohmann::json& tree, const std::string& protocol, const nlohmann::json& expected) {
    const nlohmann::json value = TreeValue(tree, protocol, "value");
    const std::string key = protocol + ".signal.physical";
    // A signal without a value must show neither field; a physical value alone would already be a
    // difference.
    if (expected["value"].is_null()) {
        EXPECT_TRUE(value.is_null()) << value;
        EXPECT_FALSE(tree.contains(key)) << tree.dump();
        return;
    }
    const nlohmann::json& number = expected["value"];
    ASSERT_TRUE(tree.contains(key)) << tree.dump();
    const std::string shown = tree[key].get<std::string>();
    char* end = nullptr;
    const double physical = std::strtod(shown.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end pointer proves that the whole
    // text was a number: "12 V" would stop at the space and fail.
    ASSERT_TRUE(!shown.empty() && *end == '\0') << "not a number: " << shown;
    const double wanted = number.get<double>();
    // The tolerance is relative: 1e-11 for a value of 1000, and none for 0, which must match
    // exactly. Rounding to 15 significant digits is off by at most 5e-15 of the value, which fits
    // within it.
    EXPECT_NEAR(physical, wanted, std::abs(wanted) * 1e-14) << shown;
    // Unsigned has to be tested first, since is_number_integer is true for unsigned numbers as
    // well. So 7 is handled here, -7 and 2.5 in the branch below, and a whole double such as 4.0
    // in neither, its signal.value left unchecked.
    if (number.is_number_unsigned()) {
        if (!value.is_null()) EXPECT_EQ(value, number);
        if (expected["name"].is_null()) EXPECT_FALSE(value.is_null()) << tree.dump();
    } else if (number.is_number_integer() || wanted != std::floor(wanted)) {
        EXPECT_TRUE(value.is_null()) << value;
    }
}

void ExpectSignals(const nlohmann::json& tree, const std::string& protocol, const nlohmann::json& line) {
    std::vector<nlohmann::json> signals;
    // A frame may hold several packets, but the jsonl has one signal list per record, so the
    // signals of all layers are joined in their order.
    for (const nlohmann::json& layer : Layers(tree, protocol)) {
        const std::string key = protocol + ".signal_tree";
        if (!layer.contains(key)) continue;
        if (layer[key].is_array()) {
            for (const auto& signal : layer[key]) signals.push_back(signal);
        } else {
            signals.push_back(layer[key]);
        }
    }
    // Null counts as an empty list, so a line without signals also requires that the tree shows
    // none.
    const nlohmann::json expected = line["signals"].is_null() ? nlohmann::json::array() : line["signals"];
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(signals.size(), expected.size()) << tree.dump();
    for (std::size_t i = 0; i < signals.size(); ++i) {
        for (const std::string& name : kSignalFields) {
            EXPECT_EQ(TreeValue(signals[i], protocol, name), expected[i][name]) << "signal " << i << " " << name;
        }
        SCOPED_TRACE("signal " + std::to_string(i) + " value");
        ExpectValue(signals[i], protocol, expected[i]);
    }
}

// The monitor's text for the record: its decoder's summary.
std::string ExpectedInfo(const nlohmann::json& line, Decoder& decoder, AnswerWatch& watch) {
    // Overflows and notes return before the decoder and the watch, which see only captured
    // records.
    if (line["kind"] == "OVERFLOW") return "OVERFLOW: records lost";
    if (line["kind"] == "NOTE") return line["text"];
    CapturedRecord record;
    record.type = static_cast<std::uint8_t>(line["type"].get<int>());
    // The time is read as 64 bits and cut to the record's 32, so 4294967301 becomes 5.
    record.timestamp = static_cast<std::uint32_t>(line["time_ms"].get<std::int64_t>());
    const std::string bytes = BytesOfHex(line["hex"]);
    record.bytes.assign(bytes.begin(), bytes.end());
    // The length comes from the line and not from the number of bytes, so the two may differ in
    // the rebuilt record.
    record.length = line["length"];
    DecodedRecord decoded = decoder.Decode(record);
    // The watch gets the decoded record by pointer and can alter it, so every text below is made
    // after this call.
    watch.Observe(record, &decoded);
    if (decoded.kind == "OTHER") return "OTHER (traffic type " + std::to_string(record.type) + ")";
    if (decoded.kind == "DAQ" || decoded.kind == "STIM") return DaqInfo(decoded);
    std::string info = decoded.Summary();
    // As the text line: the A2L's name for a command's address, the memory it moves.
    if (decoded.symbol) info += " (" + *decoded.symbol + ")";
    // Signals of a record that is neither DAQ nor STIM follow its summary after "  =", each as "
    // key=value".
    if (decoded.daq.hasSignals) {
        fmt::memory_buffer out;
        fmt::format_to(fmt::appender(out), "  =");
        for (const daq::Signal& signal : decoded.daq) {
            out.push_back(' ');
            AppendSignalKey(out, signal);
            out.push_back('=');
            if (signal.value.kind == daq::SignalValue::Kind::None) {
                out.push_back('?');
            } else {
                AppendSignalValue(out, signal.value);
            }
        }
        info += fmt::to_string(out);
    }
    return info;
}

}  // namespace

const std::vector<std::string>& DissectorFields() {
    static const std::vector<std::string> fields = [] {
        std::vector<std::string> all = {"frame.number", "frame.comment", "_ws.col.Info", "_ws.col.Protocol",
                                         "_ws.expert.message"};
        for (const auto& [protocol, names] : ProtocolFields()) {
            for (const std::string& name : names) all.push_back(protocol + "." + name);
        }
        return all;
    }();
    return fields;
}

DissectedCapture Dissect(const std::string& capture, const std::vector<std::string>& options) {
    DissectedCapture dissected;
    dissected.frames = DissectedFrames(capture, DissectorFields(), options);
    TempDir home;
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-T", "json", "--no-duplicate-keys", "-J", "tamsel_xcp tamsel_ccp"});
    const TsharkRun run = RunTshark(home, capture, args);
    // EXPECT and not ASSERT: gtest's fatal checks return without a value, which a function with a
    // result cannot do. The output is therefore parsed even after a failed run.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    dissected.trees = FramesOfJson(run.out);
    return dissected;
}

std::string AsPreference(std::string note) {
    // The order matters, as the first row found in the note is the only one applied. "taking
    // --byte-order intel for CCP" also contains "--byte-order", and if that general row came
    // first, the note would name the XCP preference.
    const std::pair<const char*, const char*> options[] = {
        {"the one given with --a2l", "the one of the preference tamsel_xcp.a2l"},
        {"for CCP's DAQ data, which CCP does not state; --byte-order", "for CCP's DAQ data, which CCP does not state; "
                                                                         "the preference tamsel_ccp.byte_order"},
        {"taking --byte-order intel for CCP", "taking the preference tamsel_ccp.byte_order intel for CCP"},
        {"taking --byte-order motorola for CCP", "taking the preference tamsel_ccp.byte_order motorola for CCP"},
        {"--byte-order", "the preference tamsel_xcp.byte_order"},
        {"--daq-id", "the preference tamsel_xcp.daq_id"},
        {"--daq-timestamp", "the preference tamsel_xcp.daq_timestamp_size"},
    };
    for (const auto& [option, preference] : options) {
        const std::size_t at = note.find(option);
        if (at != std::string::npos) return note.replace(at, std::string(option).size(), preference);
    }
    return note;
}

namespace {

bool IsDecoderNote(const std::string& text) { return text.rfind("DAQ: ", 0) == 0 || text.rfind("A2L: ", 0) == 0; }

}  // namespace

std::vector<std::string> MonitorNotes(const std::vector<nlohmann::json>& lines) {
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i]["kind"] != "NOTE") continue;
        const std::string text = lines[i]["text"];
        if (text.rfind("DAQ: given ", 0) == 0) continue;  // the preferences show what was given
        // A note belongs to the next line that is not a note, and frame numbers start at 1: notes
        // at indices 2 and 3 before a record at index 4 both become "5: ...".
        std::size_t record = i;
        while (lines[record]["kind"] == "NOTE") ++record;
        notes.push_back(std::to_string(record + 1) + ": " + AsPreference(text));
    }
    return notes;
}

std::vector<std::string> DissectorNotes(const std::vector<nlohmann::json>& frames) {
    std::vector<std::string> notes;
    for (const auto& frame : frames) {
        // A NOTE frame's packet comment is expert info too.
        if (frame.contains("tamsel.kind")) continue;
        for (const std::string& message : Values(frame, "_ws.expert.message")) {
            // A frame can carry other expert messages too; only those that start like a decoder
            // note are kept, with the frame number in front as in MonitorNotes.
            if (IsDecoderNote(message)) notes.push_back(Value(frame, "frame.number") + ": " + message);
        }
    }
    return notes;
}

void SameAsJsonl::ExpectAll(const DissectedCapture& capture, const std::vector<nlohmann::json>& lines) {
    // Notes and overflows count as well: each jsonl line needs a frame of its own, or the pairing
    // by index would shift.
    ASSERT_EQ(capture.frames.size(), lines.size());
    ASSERT_EQ(capture.trees.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) Expect(capture.frames[i], lines[i], &capture.trees[i]);
}

void SameAsJsonl::Expect(const nlohmann::json& frame, const nlohmann::json& line, const nlohmann::json* tree) {
    const std::string info = ExpectedInfo(line, decoder_, watch_);  // first: the decoder sees every record
    const std::string protocol = Protocol(line);
    SCOPED_TRACE("frame " + Value(frame, "frame.number") + " (" + line.dump() + ")");
    const std::vector<std::string>& names = ProtocolFields().at(protocol);
    ASSERT_TRUE(frame.contains(protocol + ".kind")) << frame.dump();
    for (const std::string& name : kCompared) {
        if (Has(names, name)) {
            EXPECT_EQ(Value(frame, protocol + "." + name), TextOf(line[name])) << name;
        } else {
            // The protocol has no such field, so the jsonl must not have a value either: a counter
            // on an XCP line fails here.
            EXPECT_EQ(TextOf(line[name]), "(none)") << name << " has no field in " << protocol;
        }
    }
    if (protocol == "tamsel") EXPECT_EQ(Value(frame, "tamsel.type"), TextOf(line["type"]));
    EXPECT_EQ(Value(frame, "_ws.col.Info"), info);
    if (protocol == "tamsel") {
        for (const char* name : {"daq_time_s", "signals", "symbol"}) EXPECT_TRUE(line[name].is_null()) << name;
        return;
    }
    // Wireshark shows a double to 15 significant digits.
    const std::string seconds = Value(frame, protocol + ".daq_time_s");
    if (line["daq_time_s"].is_null()) {
        EXPECT_EQ(seconds, "(none)");
    } else {
        const double expected = line["daq_time_s"];
        // Fatal, since std::stod would throw on "(none)".
        ASSERT_NE(seconds, "(none)");
        EXPECT_NEAR(std::stod(seconds), expected, std::abs(expected) * 1e-14) << seconds;
    }
    std::vector<std::string> keys;
    if (!line["signals"].is_null()) {
        for (const nlohmann::json& signal : line["signals"]) keys.push_back(SignalKey(signal));
    }
    // Compares number, order and text of the keys at once; no signals on the line means an empty
    // list on both sides.
    EXPECT_EQ(Values(frame, protocol + ".signal"), keys);
    // Without a tree the signals are compared by their keys alone, not by their fields and values.
    if (tree != nullptr) ExpectSignals(*tree, protocol, line);
}

}  // namespace tamsel::tools::test

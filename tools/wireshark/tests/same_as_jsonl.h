// What the dissector shows for a record, held against the monitor's jsonl
// line for the same record.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/unanswered.h"

namespace tamsel::tools::test {

// Every field that the checks below read from tshark.
const std::vector<std::string>& DissectorFields();

// A capture as the checks below read it: each frame's fields (DissectorFields)
// and each frame's protocol tree, in which every signal has its own subtree.
struct DissectedCapture {
    std::vector<nlohmann::json> frames;
    std::vector<nlohmann::json> trees;
};
DissectedCapture Dissect(const std::string& capture, const std::vector<std::string>& options = {});

// Checks a capture's frames, in order, against its jsonl lines: the
// dissector's kind, name, answers, pid, counter, code, text, daq_list, odt,
// daq_timestamp, daq_time_s, daq_fault and symbol (and, for the user link
// type, type) equal the line's, a field that the protocol has not being null
// there; each signal's key; with the frame's tree, every field of every
// signal (its value as signal.value where it is a whole number of 0 or more,
// and as signal.physical); and the Info column reads as the monitor's text
// line does (with --full; for a command, its symbol and the memory it moves),
// which the monitor's decoder and answer watch tell, fed the same records in
// the same order. `daqSettings`: the monitor's --daq-id, --daq-timestamp,
// --byte-order; `a2l`: its --a2l.
class SameAsJsonl {
public:
    explicit SameAsJsonl(const daq::DaqSettings& daqSettings = {}, std::shared_ptr<const a2l::Model> a2l = nullptr)
        : decoder_(daqSettings, std::move(a2l)) {}

    void Expect(const nlohmann::json& frame, const nlohmann::json& line, const nlohmann::json* tree = nullptr);
    // Every frame of the capture against every line.
    void ExpectAll(const DissectedCapture& capture, const std::vector<nlohmann::json>& lines);

private:
    Decoder decoder_;
    AnswerWatch watch_{2000};  // the monitor's default --timeout
};

// The monitor's note as the dissector says it: its preferences in place of
// the monitor's options.
std::string AsPreference(std::string note);
// "frame: note" for every DAQ and A2L note: the monitor's (jsonl lines)
// before the record that raised it but for the one naming the options given,
// which the preferences show; the dissector's as expert info on that record's
// frame.
std::vector<std::string> MonitorNotes(const std::vector<nlohmann::json>& lines);
std::vector<std::string> DissectorNotes(const std::vector<nlohmann::json>& frames);

}  // namespace tamsel::tools::test

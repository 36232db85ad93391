// What the dissector shows for a record, held against the monitor's jsonl
// line for the same record.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/unanswered.h"

namespace tamsel::tools::test {

// Every field that the checks below read from tshark.
const std::vector<std::string>& DissectorFields();

// Checks a capture's frames, in order, against its jsonl lines: the
// dissector's kind, name, answers, pid, counter, code, text (and, for the user
// link type, type) equal the line's, a field that the protocol has not being
// null there; and the Info column reads as the monitor's text does, which the
// monitor's decoder and answer watch tell, fed the same records in the same
// order.
class SameAsJsonl {
public:
    void Expect(const nlohmann::json& frame, const nlohmann::json& line);

private:
    Decoder decoder_;
    AnswerWatch watch_{2000};  // the monitor's default --timeout
};

}  // namespace tamsel::tools::test

#include "same_as_jsonl.h"

#include <gtest/gtest.h>

#include <map>

#include "decoder/captured_record.h"
#include "support/test_files.h"
#include "tshark_lua.h"

namespace tamsel::tools::test {
namespace {

const std::vector<std::string> kCompared = {"kind", "name", "answers", "pid", "counter", "code", "text"};

// The fields each protocol has of those compared.
const std::map<std::string, std::vector<std::string>>& ProtocolFields() {
    static const std::map<std::string, std::vector<std::string>> fields = {
        {"tamsel_xcp", {"kind", "name", "answers", "pid", "code", "text"}},
        {"tamsel_ccp", {"kind", "name", "answers", "pid", "counter", "code"}},
        {"tamsel", {"kind", "text", "type"}},
    };
    return fields;
}

std::string Protocol(const nlohmann::json& line) {
    if (line["type"].is_null()) return "tamsel";
    const int type = line["type"];
    if (type == 0 || type == 1) return "tamsel_xcp";
    if (type == 3 || type == 4) return "tamsel_ccp";
    return "tamsel";
}

std::string TextOf(const nlohmann::json& value) {
    if (value.is_null()) return "(none)";
    if (value.is_string()) return value;
    return value.dump();
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The monitor's text for the record: its decoder's summary.
std::string ExpectedInfo(const nlohmann::json& line, Decoder& decoder, AnswerWatch& watch) {
    if (line["kind"] == "OVERFLOW") return "OVERFLOW: records lost";
    if (line["kind"] == "NOTE") return line["text"];
    CapturedRecord record;
    record.type = static_cast<std::uint8_t>(line["type"].get<int>());
    record.timestamp = static_cast<std::uint32_t>(line["time_ms"].get<std::int64_t>());
    const std::string bytes = BytesOfHex(line["hex"]);
    record.bytes.assign(bytes.begin(), bytes.end());
    record.length = line["length"];
    DecodedRecord decoded = decoder.Decode(record);
    watch.Observe(record, &decoded);
    if (decoded.kind == "OTHER") return "OTHER (traffic type " + std::to_string(record.type) + ")";
    return decoded.Summary();
}

}  // namespace

const std::vector<std::string>& DissectorFields() {
    static const std::vector<std::string> fields = [] {
        std::vector<std::string> all = {"frame.number", "frame.comment", "_ws.col.Info", "_ws.col.Protocol"};
        for (const auto& [protocol, names] : ProtocolFields()) {
            for (const std::string& name : names) all.push_back(protocol + "." + name);
        }
        return all;
    }();
    return fields;
}

void SameAsJsonl::Expect(const nlohmann::json& frame, const nlohmann::json& line) {
    const std::string info = ExpectedInfo(line, decoder_, watch_);  // first: the decoder sees every record
    const std::string protocol = Protocol(line);
    SCOPED_TRACE("frame " + Value(frame, "frame.number") + " (" + line.dump() + ")");
    const std::vector<std::string>& names = ProtocolFields().at(protocol);
    ASSERT_TRUE(frame.contains(protocol + ".kind")) << frame.dump();
    for (const std::string& name : kCompared) {
        if (Has(names, name)) {
            EXPECT_EQ(Value(frame, protocol + "." + name), TextOf(line[name])) << name;
        } else {
            EXPECT_EQ(TextOf(line[name]), "(none)") << name << " has no field in " << protocol;
        }
    }
    if (protocol == "tamsel") EXPECT_EQ(Value(frame, "tamsel.type"), TextOf(line["type"]));
    EXPECT_EQ(Value(frame, "_ws.col.Info"), info);
}

}  // namespace tamsel::tools::test

// c_demo's A2L in the capture. c_demo writes its A2L when it starts and
// serves it to GET_ID (type 4) and UPLOAD: the bytes uploaded must be the file,
// the monitor takes it from the capture and saves it as it came, and names
// and scales by it what follows. The names and values are checked twice, as
// a user gets them: by the live monitor, with the A2L from the capture; and by
// --read of the same records with --a2l naming c_demo's file.
// The dissector and the Python package, named by either A2L, are held against
// the monitor's reading in c_demo_test.cpp.
#include <algorithm>
#include <fstream>
#include <optional>

#include "c_demo_counters.h"
#include "c_demo_fixture.h"
#include "capture_rows.h"
#include "support/jsonl_reader.h"
#include "support/test_files.h"

namespace tamsel::peers::test {
namespace {

using nlohmann::json;

TEST_P(CDemo, UploadedA2lInTheCaptureIsTheFileCDemoWrote) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    ASSERT_FALSE(session.a2lFile.empty()) << "no c_demo_V1.5.a2l in " << session.workDirectory;
    std::optional<std::uint32_t> announced;
    std::string uploaded;
    std::size_t uploads = 0, answers = 0;
    bool mtaSet = false;  // the UPLOADs after SET_MTA read c_demo's parameters, not the A2L
    for (const json& row : session.rows) {
        if (row["kind"] == "CMD" && row["name"] == "SET_MTA") mtaSet = true;
        if (mtaSet) continue;
        if (row["kind"] == "CMD" && row["name"] == "UPLOAD") ++uploads;
        if (row["kind"] != "RES") continue;
        const Bytes answer = BytesOf(row);
        if (row["answers"] == "GET_ID") announced = Dword(answer, 4);
        if (row["answers"] == "UPLOAD") {
            ++answers;
            uploaded.append(answer.begin() + 1, answer.end());
        }
    }
    ASSERT_TRUE(announced) << "no answer to GET_ID in the capture";
    EXPECT_EQ(*announced, session.a2lFile.size());
    EXPECT_EQ(answers, uploads);
    EXPECT_GT(uploads, 1u);
    EXPECT_TRUE(uploaded == session.a2lFile) << "the uploaded A2L differs from " << session.workDirectory
                                             << "/c_demo_V1.5.a2l";
}

// The line of c_demo's A2L that holds `text`, counted from 1; 0 if none.
std::size_t LineOf(const std::string& file, const std::string& text) {
    const std::size_t at = file.find(text);
    if (at == std::string::npos) return 0;
    return 1 + static_cast<std::size_t>(std::count(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

TEST_P(CDemo, MonitorTakesTheUploadedA2lSaysWhatItHoldsAndSavesItAsCDemoWroteIt) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    ASSERT_FALSE(session.a2lFile.empty());
    const A2lFacts facts = ReadA2lFacts(session.a2lFile);
    // c_demo's A2L includes XCP_104.aml, which it never writes; an uploaded
    // A2L may not make the monitor read a local file in any case.
    const std::size_t include = LineOf(session.a2lFile, "/include \"XCP_104.aml\"");
    ASSERT_NE(include, 0u);
    const std::vector<std::string> expected = {
        "A2L: taken from the capture (GET_ID and UPLOAD): " + std::to_string(session.a2lFile.size()) + " bytes, " +
            std::to_string(facts.measurements.size()) + " measurements, " +
            std::to_string(facts.characteristics.size()) + " characteristics; names and values from it on",
        "A2L: the uploaded A2L:" + std::to_string(include) +
            ": /include \"XCP_104.aml\" refused: this A2L came from the capture, and what a slave sends may not make "
            "Tamsel read local files; the rest is read without it",
        "A2L: the uploaded one saved to " + session.savedA2lPath + " (--save-a2l)",
    };
    EXPECT_EQ(Notes(session.rows), expected);
    EXPECT_TRUE(session.savedA2l == session.a2lFile) << session.savedA2lPath << " is not c_demo's A2L";

    // The notes come with the UPLOAD that completed the A2L, before the
    // commands that it names.
    std::size_t notesAt = 0, lastA2lUpload = 0, setMta = 0;
    for (std::size_t i = 0; i < session.rows.size(); ++i) {
        const json& row = session.rows[i];
        if (row["kind"] == "NOTE" && notesAt == 0) notesAt = i;
        if (row["answers"] == "UPLOAD" && setMta == 0) lastA2lUpload = i;
        if (row["name"] == "SET_MTA") setMta = i;
    }
    EXPECT_LT(notesAt, lastA2lUpload);
    EXPECT_LT(lastA2lUpload, setMta);
}

// The name c_demo's A2L gives the symbol that starts at the address, as the
// monitor names a command's address (a measurement before a characteristic);
// nullopt where none starts there.
std::optional<std::string> SymbolAt(const A2lFacts& facts, std::uint8_t extension, std::uint32_t address) {
    for (const auto* symbols : {&facts.measurements, &facts.characteristics}) {
        for (const auto& [name, symbol] : *symbols) {
            if (symbol.extension == extension && symbol.address == address) return name;
        }
    }
    return std::nullopt;
}

json OrNull(const char* text) { return *text == '\0' ? json() : json(text); }

// What the UPLOAD of c_demo's parameters reads: a signal per parameter, named
// as the A2L's INSTANCE params names its components, with main.c's value and
// unit, and the padding between them unnamed, its bytes as an unsigned value.
json ExpectedParameterSignals(const CDemoSession& session) {
    const A2lSymbol& params = session.a2l.instances.at("params");
    json signals = json::array();
    std::uint32_t at = 0;
    const auto bytesAt = [&](std::uint32_t offset, std::uint8_t size) {
        return Bytes(session.parameters.begin() + offset, session.parameters.begin() + offset + size);
    };
    const auto add = [&](json name, std::uint32_t offset, std::uint8_t size, json value, json unit) {
        signals.push_back({{"name", name},   {"address", params.address + offset}, {"extension", params.extension},
                           {"size", size},   {"bit", nullptr},                     {"raw", Hex(bytesAt(offset, size))},
                           {"value", value}, {"unit", unit},                       {"text", nullptr}});
    };
    for (const CDemoParameter& parameter : CDemoParameters()) {
        if (parameter.offset > at) {
            const auto size = static_cast<std::uint8_t>(parameter.offset - at);
            std::uint64_t padding = 0;
            for (std::uint8_t i = 0; i < size; ++i) padding |= std::uint64_t{session.parameters[at + i]} << (8 * i);
            add(nullptr, at, size, padding, nullptr);
        }
        add(std::string("params.") + parameter.component, parameter.offset, parameter.size, parameter.value,
            OrNull(parameter.unit));
        at = parameter.offset + parameter.size;
    }
    return signals;
}

// Every DAQ signal named as c_demo's A2L names the measurement the master
// configured there, with the value c_demo's loop makes it in the
// measurement's datatype (identical conversions: no unit, no text); the
// commands with an address named by the A2L's symbol there; the UPLOAD of the
// parameters as ExpectedParameterSignals. Empty of disagreements, and with the
// counter wrapped and a signed counter negative, when the rows are right.
void ExpectNamedAsCDemosA2lNamesThem(const CDemoSession& session, const std::vector<json>& rows) {
    Disagreements disagreements;
    const A2lFacts facts = ReadA2lFacts(session.a2lFile);
    std::size_t cycles = 0, namedCommands = 0, parameterUploads = 0;
    std::optional<std::uint16_t> previous;
    std::uint16_t turn = 0;
    bool negative = false, wrapped = false, afterSetMta = false;
    for (const json& row : rows) {
        if (row["kind"] == "CMD") {
            const Bytes command = BytesOf(row);
            std::optional<std::string> expected;
            // SET_MTA: code, two reserved, extension, address; WRITE_DAQ:
            // code, bit offset, size, extension, address.
            if ((row["name"] == "SET_MTA" || row["name"] == "WRITE_DAQ") && command.size() == 8) {
                expected = SymbolAt(facts, command[3], Dword(command, 4));
            }
            if (row["symbol"] != (expected ? json(*expected) : json())) {
                disagreements.Add(At(row) + " (" + row["name"].get<std::string>() + "): symbol " +
                                  row["symbol"].dump() + ", not " + (expected ? *expected : "null"));
            }
            if (expected) ++namedCommands;
            afterSetMta = afterSetMta || row["name"] == "SET_MTA";
        } else if (row["kind"] == "RES" && row["answers"] == "UPLOAD") {
            // The A2L's UPLOADs read from where GET_ID left the MTA, which the
            // A2L cannot name.
            const json expected = afterSetMta ? ExpectedParameterSignals(session) : json();
            if (row["signals"] != expected) {
                disagreements.Add(At(row) + " (UPLOAD): signals " + row["signals"].dump() + ", not " + expected.dump());
            }
            parameterUploads += afterSetMta;
        }
        if (row["kind"] != "DAQ") continue;
        std::string error;
        const std::optional<HandDecoded> hand = DecodeByHand(BytesOf(row), session.setup, &error);
        if (!hand) {
            disagreements.Add(At(row) + ": " + error);
            continue;
        }
        const std::vector<DaqEntry>& entries = session.setup.odts[hand->odt];
        const json& signals = row["signals"];
        if (!signals.is_array() || signals.size() != entries.size()) {
            disagreements.Add(At(row) + ": signals " + signals.dump());
            continue;
        }
        if (hand->odt == 0) {
            turn = static_cast<std::uint16_t>(hand->values[0]);
            wrapped = wrapped || (previous && turn < *previous);
            previous = turn;
            ++cycles;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::optional<std::int64_t> counter = CounterAtEvent(entries[i].name, turn);
            const json expected = {{"name", entries[i].name}, {"value", counter ? json(*counter) : json()},
                                   {"unit", nullptr},         {"text", nullptr}};
            for (const auto& [field, want] : expected.items()) {
                if (signals[i][field] != want) {
                    disagreements.Add(At(row) + ", " + entries[i].name + " at counter " + std::to_string(turn) + ": " +
                                      field + " " + signals[i][field].dump() + ", not " + want.dump());
                }
            }
            const json& value = signals[i]["value"];
            negative = negative || (value.is_number_integer() && value.get<std::int64_t>() < 0);
        }
    }
    EXPECT_TRUE(disagreements.None()) << disagreements;
    EXPECT_GT(cycles, std::size_t{kCounterMax});
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(negative) << "no signed counter went negative";
    // SET_MTA and the WRITE_DAQ of each entry of ODT 0.
    EXPECT_EQ(namedCommands, 1 + session.setup.odts[0].size());
    EXPECT_EQ(parameterUploads, 1u);
}

TEST_P(CDemo, NamesAndValuesByTheA2lFromTheCaptureAreCDemos) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    ExpectNamedAsCDemosA2lNamesThem(session, session.rows);
}

TEST_P(CDemo, NamesAndValuesByTheA2lGivenWhenTheCaptureIsReadAgainAreCDemos) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    // The A2L given is kept over the one the capture uploads, and said to be.
    EXPECT_EQ(Notes(session.namedRows),
              std::vector<std::string>{"A2L: the slave uploaded one (" + std::to_string(session.a2lFile.size()) +
                                       " bytes, " + std::to_string(ReadA2lFacts(session.a2lFile).measurements.size()) +
                                       " measurements, GET_ID); the one given with --a2l is kept"});
    ExpectNamedAsCDemosA2lNamesThem(session, session.namedRows);
}

// c_demo's A2L says that its DAQ packets are identified by a relative ODT and
// the DAQ list as a byte (IF_DATA XCP, IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE),
// while c_demo answers GET_DAQ_PROCESSOR_INFO with the ODT, a fill byte and
// the list as a word, and sends them so. What the capture says wins: with
// GET_DAQ_PROCESSOR_INFO in it everything decodes (above). Without it, the
// A2L's word is taken, said in a note, and c_demo's fill byte (0xAA) reads as
// a DAQ list that was never configured: every packet is shown as of an
// unknown PID, none decoded wrongly. --daq-id aligned, the user's word, wins
// over the A2L's and decodes them all.
TEST_P(CDemo, WithoutDaqProcessorInfoTheA2lsIdentificationFieldShowsCDemosPacketsAsUnknownUntilDaqIdIsGiven) {
    const CDemoSession& session = Session();
    ASSERT_SESSION_RAN(session);
    const std::string capture = session.workDirectory + "/without-daq-processor-info.jsonl";
    {
        std::string text;
        bool dropAnswer = false;
        for (const json& row : session.rows) {
            if (row["kind"] == "CMD" && row["name"] == "GET_DAQ_PROCESSOR_INFO") {
                dropAnswer = true;
                continue;
            }
            if (dropAnswer && row["answers"] == "GET_DAQ_PROCESSOR_INFO") {
                dropAnswer = false;
                continue;
            }
            text += row.dump() + "\n";
        }
        std::ofstream(capture, std::ios::binary) << text;
    }
    const std::string taken =
        "DAQ: taking --daq-id byte from the A2L; the capture did not say (GET_DAQ_PROCESSOR_INFO)";

    std::string stats;
    const std::string byTheA2l = session.workDirectory + "/without-daq-processor-info-read.jsonl";
    ASSERT_EQ(ReadBack(capture, {"--format", "jsonl", "--stats"}, byTheA2l, &stats), "");
    const std::vector<json> misread = tools::test::ParseJsonl(tools::test::ReadFile(byTheA2l));
    const std::vector<std::string> notes = Notes(misread);
    EXPECT_NE(std::find(notes.begin(), notes.end(), taken), notes.end()) << ::testing::PrintToString(notes);
    const std::vector<json> live = DaqRows(session.rows);
    const std::vector<json> unknown = DaqRows(misread);
    ASSERT_EQ(unknown.size(), live.size());
    Disagreements decoded;
    for (const json& row : unknown) {
        if (!row["daq_list"].is_null() || row["daq_fault"] != "unknown PID") {
            decoded.Add(At(row) + ": DAQ list " + row["daq_list"].dump() + ", " + row["daq_fault"].dump());
        }
    }
    EXPECT_TRUE(decoded.None()) << decoded;
    EXPECT_NE(stats.find("XCP DAQ packets of no list: unknown PID " + std::to_string(live.size()) + ","),
              std::string::npos)
        << stats;

    const std::string byTheUser = session.workDirectory + "/without-daq-processor-info-aligned.jsonl";
    ASSERT_EQ(ReadBack(capture, {"--format", "jsonl", "--daq-id", "aligned"}, byTheUser), "");
    const std::vector<json> aligned = tools::test::ParseJsonl(tools::test::ReadFile(byTheUser));
    const std::vector<std::string> alignedNotes = Notes(aligned);
    EXPECT_EQ(std::find(alignedNotes.begin(), alignedNotes.end(), taken), alignedNotes.end());
    const std::vector<json> decodedRows = DaqRows(aligned);
    ASSERT_EQ(decodedRows.size(), live.size());
    Disagreements differ;
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (decodedRows[i] != live[i]) differ.Add(At(live[i]) + ": " + decodedRows[i].dump());
    }
    EXPECT_TRUE(differ.None()) << differ;
}

}  // namespace
}  // namespace tamsel::peers::test

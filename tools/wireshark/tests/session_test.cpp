// The simulator's session as Wireshark shows it: what the dissector makes of
// the monitor's pcapng equals, record by record, what the monitor wrote as
// jsonl. The monitor takes each record once, so the session is recorded as
// jsonl first, and then its records are logged again, byte for byte and in
// the same order, for the monitor to write as pcapng.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "same_as_jsonl.h"
#include "support/jsonl_reader.h"
#include "support/test_files.h"
#include "support/tool_process.h"
#include "tshark_lua.h"

namespace tamsel::tools {
namespace {

using test::TempDir;
using test::ToolProcess;
using test::Value;

const std::string kMonitor = TAMSEL_MONITOR_PATH;
const std::string kSim = TAMSEL_SIM_PATH;
const std::string kReplay = TAMSEL_REPLAY_PATH;

// Starts the monitor, runs the producer once capture is on, then stops the
// monitor with SIGTERM: it writes what is still waiting and exits.
void RecordWithMonitor(const std::vector<std::string>& producer, const std::string& format,
                       const std::string& output) {
    auto monitor = ToolProcess::Start({kMonitor, "--all", "--clear", "--format", format, "--output", output});
    ASSERT_TRUE(monitor->WaitForStderrLine("tamsel-monitor: capture on")) << monitor->StderrSoFar();
    const test::RunResult run = test::RunTool(producer);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    monitor->Signal(SIGTERM);
    ASSERT_EQ(monitor->Wait(), 0) << monitor->StderrSoFar();
}

// The monitor's rows that stand for records: a command left unanswered is a
// row of the monitor's analysis, with no frame.
std::vector<nlohmann::json> ReadJsonl(const std::string& path) {
    std::vector<nlohmann::json> rows = test::ParseJsonl(test::ReadFile(path));
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const nlohmann::json& row) { return row["kind"] == "TIMEOUT"; }),
               rows.end());
    return rows;
}

std::vector<std::string> FrameNumbers(const std::string& tsharkFieldsOutput) {
    std::vector<std::string> numbers;
    std::istringstream lines(tsharkFieldsOutput);
    std::string line;
    while (std::getline(lines, line)) numbers.push_back(line);
    return numbers;
}

class Session : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        RecordWithMonitor({kSim, "--duration", "0.4", "--rate", "100", "--comment", "quotes \"like this\", \\ and\ttab"},
                          "jsonl", dir_->File("session.jsonl"));
        lines_ = ReadJsonl(dir_->File("session.jsonl"));
        std::ofstream replay(dir_->File("replay.txt"));
        // A NOTE row is the decoder's, not a record: it comes again from the records.
        for (const nlohmann::json& line : lines_) {
            if (line["kind"] != "NOTE") replay << line["type"] << " " << line["hex"].get<std::string>() << "\n";
        }
        replay.close();
        RecordWithMonitor({kReplay, dir_->File("replay.txt")}, "pcapng", dir_->File("session.pcapng"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(lines_.size(), 100u) << "the session was not recorded";
        for (const nlohmann::json& line : lines_) ASSERT_NE(line["kind"], "OVERFLOW");
    }

    static std::string Pcapng() { return dir_->File("session.pcapng"); }

    // The frame numbers that a display filter keeps.
    static std::vector<std::string> Filtered(const std::string& filter) {
        TempDir home;
        const test::TsharkRun run = test::RunTshark(home, Pcapng(), {"-Y", filter, "-T", "fields", "-e", "frame.number"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return FrameNumbers(run.out);
    }

    // The numbers (from 1) of the jsonl lines for which `keep` holds.
    template <typename Keep>
    static std::vector<std::string> LinesWhere(Keep keep) {
        std::vector<std::string> numbers;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (keep(lines_[i])) numbers.push_back(std::to_string(i + 1));
        }
        return numbers;
    }

    static TempDir* dir_;
    static std::vector<nlohmann::json> lines_;
};

TempDir* Session::dir_ = nullptr;
std::vector<nlohmann::json> Session::lines_;

TEST_F(Session, EveryRecordAsTheMonitorsJsonlHasIt) {
    for (const std::vector<std::string>& passes : {std::vector<std::string>{}, std::vector<std::string>{"-2"}}) {
        SCOPED_TRACE(passes.empty() ? "one pass" : "two passes");
        const auto frames = test::DissectedFrames(Pcapng(), test::DissectorFields(), passes);
        ASSERT_EQ(frames.size(), lines_.size());
        test::SameAsJsonl same;
        for (std::size_t i = 0; i < frames.size(); ++i) same.Expect(frames[i], lines_[i]);
    }
}

// Each answer links to its command's frame and the command back to it.
TEST_F(Session, AnswersAndCommandsLinkToEachOther) {
    std::vector<std::string> fields = {"frame.number"};
    for (const char* protocol : {"tamsel_xcp", "tamsel_ccp"}) {
        for (const char* name : {".kind", ".name", ".answers", ".command_in", ".answer_in"}) {
            fields.push_back(std::string(protocol) + name);
        }
    }
    const auto frames = test::DissectedFrames(Pcapng(), fields, {"-2"});
    ASSERT_EQ(frames.size(), lines_.size());
    int links = 0;
    for (const auto& frame : frames) {
        for (const std::string protocol : {"tamsel_xcp", "tamsel_ccp"}) {
            const std::string commandIn = Value(frame, protocol + ".command_in");
            if (commandIn == "(none)") continue;
            ++links;
            const auto& command = frames.at(std::stoul(commandIn) - 1);
            SCOPED_TRACE(frame.dump() + " -> " + command.dump());
            EXPECT_EQ(Value(command, protocol + ".kind"), "CMD");
            EXPECT_EQ(Value(command, protocol + ".name"), Value(frame, protocol + ".answers"));
            // The command's link goes to its first answer, at or before this one.
            const std::string answerIn = Value(command, protocol + ".answer_in");
            ASSERT_NE(answerIn, "(none)");
            EXPECT_LE(std::stoul(answerIn), std::stoul(Value(frame, "frame.number")));
        }
    }
    const auto answered = LinesWhere([](const nlohmann::json& l) { return !l["answers"].is_null(); });
    EXPECT_EQ(links, static_cast<int>(answered.size()));
}

TEST_F(Session, FiltersFindWhatTheJsonlHolds) {
    const auto xcp = [](const nlohmann::json& l) { return l["type"] == 0 || l["type"] == 1; };
    const auto ccp = [](const nlohmann::json& l) { return l["type"] == 3 || l["type"] == 4; };
    const auto errors = LinesWhere([&](const nlohmann::json& l) { return xcp(l) && l["kind"] == "ERR"; });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(Filtered("tamsel_xcp.kind == \"ERR\""), errors);
    const auto seedAnswers = LinesWhere([&](const nlohmann::json& l) { return xcp(l) && l["answers"] == "GET_SEED"; });
    ASSERT_FALSE(seedAnswers.empty());
    EXPECT_EQ(Filtered("tamsel_xcp.answers == \"GET_SEED\""), seedAnswers);
    const auto pairedCrms = LinesWhere([&](const nlohmann::json& l) { return ccp(l) && !l["answers"].is_null(); });
    ASSERT_GE(pairedCrms.size(), 10u);
    EXPECT_EQ(Filtered("tamsel_ccp.answers"), pairedCrms);
    const auto comments = LinesWhere([](const nlohmann::json& l) { return l["kind"] == "COMMENT"; });
    EXPECT_EQ(Filtered("tamsel.kind == \"COMMENT\""), comments);
}

}  // namespace
}  // namespace tamsel::tools

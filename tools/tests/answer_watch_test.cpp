// The answer watch at its edges, as tables: records with their ticks go in,
// and out come what each answer was paired with and each command found
// unanswered, in the order the monitor would write them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/unanswered.h"

namespace tamsel::tools {
namespace {

struct Step {
    std::uint32_t tick;
    std::uint8_t type;
    std::vector<std::uint8_t> bytes;
};

std::string DueText(const UnansweredCommand& command) {
    return "TIMEOUT " + command.name + " at " + std::to_string(command.timestamp) +
           (command.displaced ? " displaced" : "");
}

// Each answer as "RES <answers> +<latency>", each unanswered command as
// DueText; commands and other records leave no line. `endTick`: the clock
// after the last record, while nothing more comes.
std::vector<std::string> Watch(const std::vector<Step>& steps, std::uint32_t endTick) {
    Decoder decoder;
    AnswerWatch watch(2000);
    std::vector<std::string> out;
    const auto due = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) out.push_back(DueText(watch.Due(i)));
    };
    std::uint64_t sequence = 0;
    for (const Step& step : steps) {
        CapturedRecord record;
        record.sequence = ++sequence;
        record.timestamp = step.tick;
        record.type = step.type;
        record.bytes = step.bytes;
        record.length = static_cast<std::uint16_t>(step.bytes.size());
        DecodedRecord decoded = decoder.Decode(record);
        due(watch.Observe(record, &decoded));
        if (!decoded.answers.empty()) {
            out.push_back(std::string(decoded.kind) + " " + decoded.answers + " +" +
                          std::to_string(decoded.latencyMs.value_or(-1)));
        }
    }
    due(watch.Expire(endTick));
    return out;
}

TEST(AnswerWatch, ALateAnswerNamesTheLastCommandSentAfterItTimedOut) {
    EXPECT_EQ(Watch({{0, 1, {0xFD}}, {2500, 0, {0xFF, 0x00}}}, 9000),
              (std::vector<std::string>{"TIMEOUT GET_STATUS at 2000", "RES GET_STATUS +2500"}));
}

TEST(AnswerWatch, EvCmdPendingGivesEveryWaitingXcpCommandMoreTime) {
    EXPECT_EQ(Watch({{0, 1, {0xFF, 0x00}},     // CONNECT
                     {10, 1, {0xFD}},          // GET_STATUS, of another master
                     {1500, 0, {0xFD, 0x05}},  // EV_CMD_PENDING: whose, it does not say
                     {3000, 0, {0xFF, 0x00}}},
                    9000),
              (std::vector<std::string>{"RES CONNECT +3000", "TIMEOUT GET_STATUS at 3500"}));
}

TEST(AnswerWatch, CcpAnswersPairWithTheOldestWaitingCommandOfTheirCounter) {
    EXPECT_EQ(Watch({{0, 3, {0x01, 0x05, 0, 0, 0, 0, 0, 0}},     // CONNECT ctr=5
                     {1, 3, {0x1B, 0x06, 0, 0, 0, 0, 0, 0}},     // GET_CCP_VERSION ctr=6
                     {2, 3, {0x17, 0x05, 0, 0, 0, 0, 0, 0}},     // EXCHANGE_ID ctr=5, another master's
                     {4, 4, {0xFF, 0x00, 0x05, 0, 0, 0, 0, 0}},  // the first ctr=5 answered first
                     {6, 4, {0xFF, 0x00, 0x05, 0, 0, 0, 0, 0}},
                     {8, 4, {0xFF, 0x00, 0x06, 0, 0, 0, 0, 0}}},
                    9000),
              (std::vector<std::string>{"CRM CONNECT +4", "CRM EXCHANGE_ID +4", "CRM GET_CCP_VERSION +7"}));
}

// A master that never waits for its answers cannot make the watch grow
// without end: the oldest command gives way, and says why.
TEST(AnswerWatch, TheOldestWaitingCommandGivesWayToTooManyLaterOnes) {
    std::vector<Step> steps;
    for (std::uint32_t i = 0; i <= AnswerWatch::kMostWaiting; ++i) steps.push_back({i, 1, {0xFF, 0x00}});
    steps.push_back({500, 0, {0xFF, 0x00}});
    std::vector<std::string> expected = {"TIMEOUT CONNECT at 256 displaced", "RES CONNECT +499"};
    for (std::uint32_t i = 2; i <= AnswerWatch::kMostWaiting; ++i) {
        expected.push_back("TIMEOUT CONNECT at " + std::to_string(i + 2000));
    }
    EXPECT_EQ(Watch(steps, 9000), expected);
}

// CCP answers by counter take commands from the middle of those waiting; the
// slots they leave behind must not count: only commands still waiting push the
// oldest out.
TEST(AnswerWatch, AnsweredCcpCommandsLeaveRoomForTheOnesStillWaiting) {
    std::vector<Step> steps = {{0, 3, {0x01, 0x01, 0, 0, 0, 0, 0, 0}}};  // CONNECT ctr=1, answered last
    std::vector<std::string> expected;
    for (std::uint32_t i = 0; i < AnswerWatch::kMostWaiting; ++i) {
        // GET_CCP_VERSION, answered at once; its counter never 1.
        const auto counter = static_cast<std::uint8_t>(2 + i % 254);
        steps.push_back({1 + i, 3, {0x1B, counter, 2, 1, 0, 0, 0, 0}});
        steps.push_back({1 + i, 4, {0xFF, 0x00, counter, 0, 0, 0, 0, 0}});
        expected.push_back("CRM GET_CCP_VERSION +0");
    }
    steps.push_back({257, 4, {0xFF, 0x00, 0x01, 0, 0, 0, 0, 0}});
    expected.push_back("CRM CONNECT +257");
    EXPECT_EQ(Watch(steps, 9000), expected);

    // Every other command answered out of turn, the ring of slots going round
    // with answered ones among the waiting: kMostWaiting wait at the end, and
    // never more, so none gives way.
    steps.clear();
    expected.clear();
    const std::uint32_t sent = 2 * AnswerWatch::kMostWaiting - 1;
    for (std::uint32_t i = 0; i < sent; ++i) {
        const auto counter = static_cast<std::uint8_t>(i);
        steps.push_back({i, 3, {0x1B, counter, 2, 1, 0, 0, 0, 0}});
        if (i % 2 == 1) {
            steps.push_back({i, 4, {0xFF, 0x00, counter, 0, 0, 0, 0, 0}});
            expected.push_back("CRM GET_CCP_VERSION +0");
        }
    }
    for (std::uint32_t i = 0; i < sent; i += 2) {
        expected.push_back("TIMEOUT GET_CCP_VERSION at " + std::to_string(i + 2000));
    }
    EXPECT_EQ(Watch(steps, 9000), expected);
}

}  // namespace
}  // namespace tamsel::tools

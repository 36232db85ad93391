// The decoder as a table: a sequence of packets, each with the text it must
// decode to. Rows run in order through one decoder and one answer watch, as in
// the monitor, so answers pair with the commands before them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/text_forms.h"
#include "decoder/unanswered.h"

namespace tamsel::tools {
namespace {

struct Row {
    std::uint8_t type;
    std::vector<std::uint8_t> bytes;
    const char* summary;
};

void ExpectDecodes(const std::vector<Row>& rows) {
    Decoder decoder;
    AnswerWatch watch(2000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        CapturedRecord record;
        record.type = rows[i].type;
        record.bytes = rows[i].bytes;
        record.length = static_cast<std::uint16_t>(rows[i].bytes.size());
        DecodedRecord decoded = decoder.Decode(record);
        watch.Observe(record, &decoded);
        EXPECT_EQ(decoded.Summary(), rows[i].summary) << "row " << i;
    }
}

TEST(Decoder, XcpCommandsAndTheirAnswers) {
    ExpectDecodes({
        {0, {0xFF, 0x00}, "RES (no command seen)"},
        {1, {0xFF, 0x00}, "CMD CONNECT"},
        {0, {0xFF, 0x0D, 0x00, 0x08}, "RES CONNECT"},
        {1, {0xF0, 0x02, 0x12, 0x34}, "CMD DOWNLOAD"},
        {0, {0xFE, 0x25}, "ERR ERR_ACCESS_LOCKED (DOWNLOAD)"},
        {1, {0xF8, 0x00, 0x01}, "CMD GET_SEED"},
        // DAQ, events and STIM in between do not change what an answer pairs with.
        {0, {0x03, 0x11, 0x22}, "DAQ pid=3"},
        {0, {0xFD, 0x06}, "EV EV_DAQ_OVERLOAD"},
        {1, {0x05, 0xAA}, "STIM pid=5"},
        {0, {0xFF, 0x04, 1, 2, 3, 4}, "RES GET_SEED"},
        {1, {0xC5}, "CMD DTO_CTR_PROPERTIES"},
        {0, {0xFF, 0x00}, "RES DTO_CTR_PROPERTIES"},
        {1, {0xC0, 0x00}, "CMD GET_VERSION"},
        {0, {0xFF}, "RES GET_VERSION"},
        {1, {0xF2, 0xFF, 0x58}, "CMD TRANSPORT_LAYER_CMD GET_SLAVE_ID"},
        {1, {0xBF}, "STIM pid=191"},
        {1, {0xC0}, "CMD 0xC0 (unknown)"},
        {0, {0xFB}, "DAQ pid=251"},
    });
}

TEST(Decoder, XcpServiceRequestsCarryTheirText) {
    ExpectDecodes({
        {0, {0xFC, 0x01, 'h', 'i', ' ', '"', 'x', '"', 0x00, 0x55}, "SERV SERV_TEXT \"hi \\\"x\\\"\""},
        {0, {0xFC, 0x01, 'a', '\n', 'b'}, "SERV SERV_TEXT \"a\\nb\""},
        {0, {0xFC, 0x00}, "SERV SERV_RESET"},
    });
}

TEST(Decoder, UnknownAndShortXcpCodes) {
    ExpectDecodes({
        {1, {0xC1}, "CMD 0xC1 (unknown)"},
        {0, {0xFF}, "RES 0xC1"},
        {1, {0xC0, 0x77}, "CMD 0xC0 0x77 (unknown)"},
        {0, {0xFF}, "RES 0xC0 0x77"},
        {1, {0xF2, 0x01}, "CMD TRANSPORT_LAYER_CMD 0x01"},
        {0, {0xFE, 0x99}, "ERR 0x99 (unknown) (TRANSPORT_LAYER_CMD 0x01)"},
        {0, {0xFD, 0x04}, "EV 0x04 (unknown)"},
        {0, {0xFC, 0x02}, "SERV 0x02 (unknown)"},
        {0, {0xFE}, "ERR (no code) (TRANSPORT_LAYER_CMD 0x01)"},
        {0, {0xFD}, "EV (no code)"},
    });
}

TEST(Decoder, CcpReturnMessagesPairByCounter) {
    ExpectDecodes({
        {3, {0x01, 0x10, 0x01, 0x00, 0, 0, 0, 0}, "CMD CONNECT ctr=16"},
        {3, {0x1B, 0x11, 0x02, 0x01, 0, 0, 0, 0}, "CMD GET_CCP_VERSION ctr=17"},
        // Answered out of order: the counter, not the order, decides.
        {4, {0xFF, 0x00, 0x11, 0x02, 0x01, 0, 0, 0}, "CRM acknowledge ctr=17 (GET_CCP_VERSION)"},
        {4, {0xFF, 0x35, 0x10, 0, 0, 0, 0, 0}, "CRM access locked ctr=16 (CONNECT)"},
        {4, {0xFF, 0x00, 0x42, 0, 0, 0, 0, 0}, "CRM acknowledge ctr=66 (no command with this counter)"},
        {4, {0xFF, 0x99, 0x10, 0, 0, 0, 0, 0}, "CRM 0x99 (unknown) ctr=16 (CONNECT)"},
        // A later command with the same counter takes its place.
        {3, {0x04, 0x10, 0x04, 0, 0, 0, 0, 0}, "CMD UPLOAD ctr=16"},
        {4, {0xFF, 0x00, 0x10, 0xDE, 0xAD, 0, 0, 0}, "CRM acknowledge ctr=16 (UPLOAD)"},
        {4, {0xFE, 0x20, 0, 0, 0, 0, 0, 0}, "EV cold start request"},
        {4, {0x00, 1, 2, 3, 4, 5, 6, 7}, "DAQ odt=0"},
        {4, {0xFD, 1, 2, 3, 4, 5, 6, 7}, "DAQ odt=253"},
        {3, {0x0A, 0x12, 0, 0, 0, 0, 0, 0}, "CMD 0x0A (unknown) ctr=18"},
        {4, {0xFF, 0x00, 0x12, 0, 0, 0, 0, 0}, "CRM acknowledge ctr=18 (0x0A)"},
    });
}

TEST(Decoder, CommentsOtherTypesAndEmptyRecords) {
    ExpectDecodes({
        {2, {'p', 'h', 'a', 's', 'e', ' ', '1', 0x00}, "phase 1"},
        {2, {'t', '\t', 'q', '"', '\\', 0x01, 0xFF, 0x00}, "t\\tq\\\"\\\\\\x01\\xFF"},
        {9, {0x01, 0x02}, "OTHER"},
        {1, {}, "EMPTY"},
    });
}

TEST(TextForms, VisibleTextHidesNothingAndMovesNoCursor) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain, text", "plain, text"},
        {"tab\there", "tab\\there"},
        {"esc\x1b[2J", "esc\\x1B[2J"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // é stays
        {"\xC2\x9B", "\\xC2\\x9B"},                  // C1 control
        {"bad \xC3 end", "bad \\xC3 end"},           // cut short
        {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},         // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},         // surrogate
        {"\x7F", "\\x7F"},
    };
    for (const Case& c : cases) EXPECT_EQ(VisibleText(c.in), c.out) << c.in;
}

TEST(TextForms, ValidUtf8ReplacesEachBadByte) {
    EXPECT_EQ(ValidUtf8("ok \"q\"\t,\\"), "ok \"q\"\t,\\");
    EXPECT_EQ(ValidUtf8("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(ValidUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(ValidUtf8("\xF0\x9F\x98"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(ValidUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tamsel::tools

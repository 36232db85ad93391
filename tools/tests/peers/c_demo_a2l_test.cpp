// c_demo's A2L in the capture. c_demo writes its A2L when it starts and
// serves it to GET_ID (type 4) and UPLOAD: the bytes uploaded must be the file.
//
// Still to come here, once the monitor reads A2Ls: the signals' names and
// physical values against c_demo's counters, twice: with the A2L the capture
// holds, and with --a2l naming c_demo's file (Recapture gives that second
// view of the same records).
#include <optional>

#include "c_demo_fixture.h"
#include "capture_rows.h"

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
    for (const json& row : session.rows) {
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

}  // namespace
}  // namespace tamsel::peers::test

// The toolbar's control protocol, and the toolbar thread over the system's
// pipes with the test in Wireshark's place: it opens its ends as Wireshark
// does, once the capture has started, and what it sends is acted on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extcap/control_protocol.h"
#include "extcap/extcap_listing.h"
#include "extcap/toolbar.h"
#include "support/test_files.h"
#include "wireshark_side.h"

namespace tamsel::tools {
namespace {

// The message is six header bytes, then the payload: for "ab" the length field says 4, two for
// control and command and two for the text. The expected literal is split before "ab" because a
// and b are hex digits that \x02 would otherwise take in, and its length 8 is given because the
// zero bytes would end a C string early.
TEST(ControlProtocol, TheHeaderIsWiresharks) {
    // 'T', the length of control, command and payload in three bytes, big
    // end first, the control, the command.
    EXPECT_EQ(EncodeControlMessage(3, ControlCommand::Add, "ab"), std::string("T\0\0\x04\x03\x02" "ab", 8));
    // A payload over the limit is cut, not refused: 65535 bytes of the 70000 stay, and with
    // control and command the length is 65537, which needs the third length byte.
    const std::string big = EncodeControlMessage(0, ControlCommand::Set, std::string(70000, 'x'));
    EXPECT_EQ(big.size(), kControlHeaderBytes + kMaxControlPayload);
    EXPECT_EQ(big.substr(1, 3), std::string("\x01\x00\x01", 3));  // 65537
}

TEST(ControlProtocol, MessagesComeWholeHoweverTheBytesArrive) {
    // The sizes cover no payload, one byte, a length that no longer fits one byte, and the longest
    // payload allowed.
    const std::vector<std::string> payloads = {"", "a", std::string(300, 'p'), std::string(kMaxControlPayload, 'q')};
    std::string stream;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        // The index goes in as the control number, so a lost, repeated or reordered message shows
        // up below as the wrong control.
        stream += EncodeControlMessage(static_cast<std::uint8_t>(i), ControlCommand::Set, payloads[i]);
        // Without the sync byte: read past, as Wireshark does.
        std::string stray = EncodeControlMessage(9, ControlCommand::Set, "stray");
        stray[0] = 'S';
        stream += stray;
    }
    // One byte at a time splits every header, 7 drifts across the message boundaries, and the
    // whole stream at once makes one Feed yield several messages.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
        ControlMessageReader reader;
        std::vector<ControlMessage> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            // The last piece may be shorter than the others.
            reader.Feed(stream.data() + at, std::min(piece, stream.size() - at));
            while (auto message = reader.Next()) got.push_back(*message);
        }
        // Stops here on a wrong count, since the loop below indexes payloads by the number of
        // messages received.
        ASSERT_EQ(got.size(), payloads.size()) << "pieces of " << piece;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].control, i);
            EXPECT_EQ(got[i].command, static_cast<std::uint8_t>(ControlCommand::Set));
            EXPECT_EQ(got[i].payload, payloads[i]) << "pieces of " << piece << ", message " << i;
        }
    }
}

using test::kPatience;
using test::ToolbarSide;

// What the actions record, shared between the test and the toolbar's thread, so both take the
// mutex. The test sets ringFull to make logComment report failure.
struct Calls {
    std::mutex mutex;
    std::vector<std::string> comments;
    int clears = 0;
    bool ringFull = false;
};

TEST(Toolbar, TheCommentButtonLogsTheTextAndClearRingClears) {
    test::TempDir dir;
    const std::string toExtcap = test::PipePath(dir, "ws-to-extcap"), fromExtcap = test::PipePath(dir, "extcap-to-ws");
    ASSERT_FALSE(toExtcap.empty() || fromExtcap.empty());
    // Declared before the toolbar and so destroyed after it, because the actions hold references
    // to it.
    Calls calls;
    ToolbarActions actions;
    actions.logComment = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(calls.mutex);
        // Recorded even when the ring is full, so a refused comment counts as a call too.
        calls.comments.push_back(text);
        return !calls.ringFull;
    };
    actions.clearRing = [&] {
        std::lock_guard<std::mutex> lock(calls.mutex);
        ++calls.clears;
    };
    // Comes before ToolbarSide, whose constructor on Linux retries until somebody reads the first
    // fifo; in the other order it would wait out kPatience and fail.
    Toolbar toolbar(toExtcap, fromExtcap, actions);
    // Said before the toolbar is there: kept until it is.
    toolbar.Log("capture on (commands)");

    ToolbarSide wireshark(toExtcap, fromExtcap);
    ASSERT_TRUE(wireshark.Open());
    EXPECT_TRUE(wireshark.WaitFor(ControlCommand::Add, "capture on (commands)\n"));

    // No text has been sent yet, so the button is answered with a status message and logComment
    // isn't called, which the exact list of comments at the end confirms.
    ASSERT_TRUE(wireshark.Send(ToolbarControl::LogComment));
    EXPECT_TRUE(wireshark.WaitFor(ControlCommand::StatusMessage, "Type a comment first"));
    ASSERT_TRUE(wireshark.Send(ToolbarControl::CommentText, "valve 3 opened"));
    ASSERT_TRUE(wireshark.Send(ToolbarControl::LogComment));
    // Waiting for the reply also makes sure the first logComment has returned before ringFull
    // changes.
    EXPECT_TRUE(wireshark.WaitFor(ControlCommand::Add, "comment logged: valve 3 opened"));
    {
        std::lock_guard<std::mutex> lock(calls.mutex);
        calls.ringFull = true;
    }
    // The text isn't sent again: the toolbar keeps the last one, so the same comment is tried a
    // second time.
    ASSERT_TRUE(wireshark.Send(ToolbarControl::LogComment));
    EXPECT_TRUE(wireshark.WaitFor(ControlCommand::Add, "not logged: the ring is full"));
    ASSERT_TRUE(wireshark.Send(ToolbarControl::ClearRing));
    EXPECT_TRUE(wireshark.WaitFor(ControlCommand::Add, "ring cleared"));
    toolbar.Warn("capture was already on");
    EXPECT_TRUE(wireshark.WaitFor(ControlCommand::WarningMessage, "capture was already on"));

    {
        std::lock_guard<std::mutex> lock(calls.mutex);
        // Two entries: the comment that was logged and the one refused by the full ring.
        EXPECT_EQ(calls.comments, (std::vector<std::string>{"valve 3 opened", "valve 3 opened"}));
        EXPECT_EQ(calls.clears, 1);
    }
    // Wireshark closes its end when the capture stops; the toolbar ends
    // whenever it is told to.
    wireshark.CloseToExtcap();
    const auto before = std::chrono::steady_clock::now();
    toolbar.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kPatience);
}

TEST(Toolbar, WithoutWiresharksEndsItNeitherWaitsNorFails) {
    test::TempDir dir;
    const std::string toExtcap = test::PipePath(dir, "ws-to-extcap"), fromExtcap = test::PipePath(dir, "extcap-to-ws");
    ASSERT_FALSE(toExtcap.empty() || fromExtcap.empty());
    // Three cases: pipes that exist but that nobody opens at the other end, no paths at all, and
    // paths where nothing was made.
    for (const auto& [in, out] : {std::pair{toExtcap, fromExtcap}, {std::string(), std::string()},
                                  {dir.File("missing-in"), dir.File("missing-out")}}) {
        const auto before = std::chrono::steady_clock::now();
        Toolbar toolbar(in, out, ToolbarActions{});
        toolbar.Log("nobody reads this");
        toolbar.Warn("nor this");
        toolbar.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, kPatience) << in;
    }
}

}  // namespace
}  // namespace tamsel::tools

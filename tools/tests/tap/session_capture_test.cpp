// What the tap logs for a session, over a recording sink and a clock the
// test moves: packets without their headers in the order seen, the notes and
// their once-a-second limit, the counts for the summary.
#include <gtest/gtest.h>
#include <tamsel.h>

#include <string>
#include <vector>

#include "tap/session_capture.h"

namespace tamsel::tap {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One entry type for packets and comments alike, so that a single list shows how they are
// interleaved, which is what the tests on note order compare.
struct Logged {
    int type;
    std::string bytes;  // a comment's text, or the packet's bytes
    bool operator==(const Logged& other) const { return type == other.type && bytes == other.bytes; }
};

// Lets GoogleTest print the entries when a comparison fails; it finds the operator through the
// namespace of Logged.
std::ostream& operator<<(std::ostream& out, const Logged& item) { return out << item.type << ":" << item.bytes; }

class Recording final : public CaptureSink {
public:
    bool Packet(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) override {
        // Built from a pointer range rather than as a C string, so zero bytes inside a packet are
        // kept.
        items.push_back(Logged{type, std::string(bytes, bytes + length)});
        return !full;
    }
    bool Comment(const std::string& text) override {
        items.push_back(Logged{Comment_, text});
        return !full;
    }
    std::vector<std::string> Comments() const {
        std::vector<std::string> texts;
        for (const Logged& item : items) {
            if (item.type == Comment_) texts.push_back(item.bytes);
        }
        return texts;
    }
    // The leading :: is needed because inside this class the plain name Comment means the method
    // above, not the library's record type.
    static constexpr int Comment_ = ::Comment;
    std::vector<Logged> items;
    bool full = false;
};

// The clock shared by the tests here. It stands still until a test moves it, so the limits on
// notes can be checked to the millisecond without sleeping.
SteadyTime gNow;
SteadyTime FakeNow() { return gNow; }

// Puts a 4-byte header in front of the packet: its length, then the counter, both low byte first.
// A 2-byte packet thus becomes 6 bytes, which is the basis of the byte counts and offsets expected
// below.
Bytes Framed(std::uint16_t counter, const Bytes& packet) {
    Bytes out;
    xcpeth::AppendFrame(out, counter, packet.data(), static_cast<std::uint16_t>(packet.size()));
    return out;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class SessionCaptureTest : public ::testing::Test {
protected:
    // The body runs after the members below are built, but before the test hands over its first
    // bytes, so every test starts from the same time whatever the one before did to gNow.
    SessionCaptureTest() { gNow = SteadyTime{} + std::chrono::hours(1); }
    void Datagram(Direction direction, const Bytes& bytes) { session.Datagram(direction, bytes.data(), bytes.size()); }
    void Stream(Direction direction, const Bytes& bytes) { session.Stream(direction, bytes.data(), bytes.size()); }

    // The order of declaration matters: session is given the three objects above it, so they must
    // be built before it and destroyed after it. The fake clock goes to session, not to notes.
    Recording sink;
    TapStats stats;
    TapNotes notes{sink, ""};
    SessionCapture session{sink, notes, stats, "127.0.0.1:40312", &FakeNow};
};

TEST_F(SessionCaptureTest, PacketsAreLoggedWithoutHeadersTaggedByDirection) {
    Datagram(Direction::ToSlave, Framed(0, {0xFF, 0x00}));
    Datagram(Direction::ToMaster, Join({Framed(0, {0xFF, 0x0D}), Framed(1, {0x00, 0x01, 0x02})}));
    EXPECT_EQ(sink.items, (std::vector<Logged>{{XcpFromMaster, Text({0xFF, 0x00})},
                                               {XcpFromSlave, Text({0xFF, 0x0D})},
                                               {XcpFromSlave, Text({0x00, 0x01, 0x02})}}));
    // Byte counts include the headers: 4 + 2 = 6 to the slave, and (4 + 2) + (4 + 3) = 13 to the
    // master. LastPid is the first byte of the last packet seen in that direction.
    EXPECT_EQ(stats.toSlave.packets, 1u);
    EXPECT_EQ(stats.toSlave.bytes, 6u);
    EXPECT_EQ(stats.toMaster.packets, 2u);
    EXPECT_EQ(stats.toMaster.bytes, 13u);
    EXPECT_EQ(session.LastPid(Direction::ToMaster), 0x00);
}

TEST_F(SessionCaptureTest, ABadDatagramIsOneNoteAndNoPacket) {
    // The first frame is sound and takes 5 bytes, so the second header starts at byte 5 and claims
    // 9 bytes where only 1 is left. The sound frame is not logged either: one fault rejects the
    // whole datagram, though its 10 bytes still count.
    Datagram(Direction::ToSlave, Join({Framed(0, {0xFF}), {0x09, 0x00, 0x01, 0x00, 0xFF}}));
    EXPECT_EQ(sink.Comments(),
              std::vector<std::string>{"tap: 127.0.0.1:40312 M->S: LEN 9 at byte 5 past the end (10 bytes)"});
    EXPECT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(stats.toSlave.parseErrors, 1u);
    EXPECT_EQ(stats.toSlave.packets, 0u);
    EXPECT_EQ(stats.toSlave.bytes, 10u);
}

TEST_F(SessionCaptureTest, FramingNotesAreHeldToOneASecondAndCountWhatWasHeld) {
    const Bytes bad = {0x00, 0x00, 0x00, 0x00};
    // The first fault is noted at 0 ms; those at 400 ms and 999 ms are held back; the one at 1000
    // ms goes out with "(and 2 more)". The limit is shared by both directions and by different
    // kinds of fault, while the error counts take in all four.
    Datagram(Direction::ToSlave, bad);
    gNow += std::chrono::milliseconds(400);
    Datagram(Direction::ToMaster, {});
    gNow += std::chrono::milliseconds(599);
    Datagram(Direction::ToSlave, {0x01, 0x00});
    gNow += std::chrono::milliseconds(1);
    Datagram(Direction::ToSlave, bad);
    EXPECT_EQ(sink.Comments(), (std::vector<std::string>{"tap: 127.0.0.1:40312 M->S: LEN 0 at byte 0",
                                                         "tap: 127.0.0.1:40312 M->S: LEN 0 at byte 0 (and 2 more)"}));
    EXPECT_EQ(stats.toSlave.parseErrors + stats.toMaster.parseErrors, 4u);
}

TEST_F(SessionCaptureTest, EachFaultHasItsOwnWords) {
    struct Case {
        Bytes datagram;
        const char* says;
    };
    const Case cases[] = {
        {{}, "tap: 127.0.0.1:40312 S->M: empty datagram"},
        {Join({Framed(3, {0xFF}), {0x01, 0x00}}), "tap: 127.0.0.1:40312 S->M: 2 trailing bytes at byte 5"},
    };
    for (const Case& c : cases) {
        // Moves past the one-second limit, so that each case's note goes out and without a count
        // of held ones.
        gNow += std::chrono::seconds(2);
        Datagram(Direction::ToMaster, c.datagram);
        EXPECT_EQ(sink.Comments().back(), c.says);
    }
}

TEST_F(SessionCaptureTest, AStreamFaultStopsParsingButTheBytesStillCount) {
    // The bad header is split over two calls: two zero bytes end the first and 05 00 begins the
    // second. It starts at stream byte 6, right after the good frame. With its length unusable
    // there is no telling where the next packet begins, so the sound frames that follow are not
    // logged, and StreamEnded adds no second error.
    Stream(Direction::ToSlave, Join({Framed(0, {0xFF, 0x00}), {0x00, 0x00}}));
    Stream(Direction::ToSlave, Join({{0x05, 0x00}, Framed(1, {0xFD})}));
    Stream(Direction::ToSlave, Framed(2, {0xFA, 0x00}));
    session.StreamEnded(Direction::ToSlave);
    EXPECT_EQ(sink.items, (std::vector<Logged>{{XcpFromMaster, Text({0xFF, 0x00})},
                                               {Recording::Comment_,
                                                "tap: 127.0.0.1:40312 M->S: LEN 0 at byte 6, not parsed further"}}));
    EXPECT_EQ(stats.toSlave.bytes, 6u + 2 + 2 + 5 + 6);
    EXPECT_EQ(stats.toSlave.parseErrors, 1u);
}

TEST_F(SessionCaptureTest, AStreamThatEndsInsideAPacketIsNotedOnce) {
    const Bytes frame = Framed(0, {0xF5, 0x04, 0x00});
    // The whole frame is 4 + 3 = 7 bytes and only 5 arrive, so the stream ends with the header
    // complete and one of three packet bytes present.
    Stream(Direction::ToMaster, Bytes(frame.begin(), frame.begin() + 5));
    session.StreamEnded(Direction::ToMaster);
    session.StreamEnded(Direction::ToMaster);
    EXPECT_EQ(sink.Comments(),
              std::vector<std::string>{"tap: 127.0.0.1:40312 S->M: closed inside a packet (5 of 7 bytes)"});
    EXPECT_EQ(stats.toMaster.parseErrors, 1u);
}

TEST_F(SessionCaptureTest, ACounterJumpIsNotedAheadOfThePacketThatShowedIt) {
    // Each direction's first counter (16 here, 4 for the master) is taken as the start and is no
    // gap. From 17 to 20, numbers 18 and 19 are missing, so 2 are lost. From 4 to 2 is a step
    // back: it counts as a gap, but with nothing missing.
    Datagram(Direction::ToMaster, Join({Framed(16, {0x00, 0x01}), Framed(17, {0x00, 0x02})}));
    Datagram(Direction::ToMaster, Framed(20, {0x00, 0x05}));
    Datagram(Direction::ToSlave, Framed(4, {0xFD}));
    Datagram(Direction::ToSlave, Framed(2, {0xFD}));
    ASSERT_EQ(sink.items.size(), 6u);
    EXPECT_EQ(sink.items[2], (Logged{Recording::Comment_, "tap: 127.0.0.1:40312 S->M: CTR 17 -> 20, 2 lost"}));
    EXPECT_EQ(sink.items[3], (Logged{XcpFromSlave, Text({0x00, 0x05})}));
    // The master's step back comes within the second of the slave's jump:
    // one limit for the session's CTR notes, so it is held back.
    EXPECT_EQ(sink.items[5].type, XcpFromMaster);
    EXPECT_EQ(stats.toMaster.counterGaps, 1u);
    EXPECT_EQ(stats.toMaster.framesMissing, 2u);
    EXPECT_EQ(stats.toSlave.counterGaps, 1u);
    EXPECT_EQ(stats.toSlave.framesMissing, 0u);
    gNow += std::chrono::seconds(1);
    Datagram(Direction::ToSlave, Framed(0, {0xFD}));
    // The one more is the step from 4 to 2, whose note was held back above.
    EXPECT_EQ(sink.Comments().back(), "tap: 127.0.0.1:40312 M->S: CTR 2 -> 0, out of sequence (and 1 more)");
}

TEST(TapNotesText, ANameStartsEveryComment) {
    Recording sink;
    TapNotes notes(sink, "ecu1");
    notes.Connected("127.0.0.1:40312", "127.0.0.1:15555");
    notes.Disconnected("127.0.0.1:40312", "");
    notes.Disconnected("127.0.0.1:40312", "by the slave");
    notes.SlaveUnreachable("127.0.0.1:15555", "connection refused");
    EXPECT_EQ(sink.Comments(), (std::vector<std::string>{
                                   "ecu1 tap: master 127.0.0.1:40312 connected to slave 127.0.0.1:15555",
                                   "ecu1 tap: master 127.0.0.1:40312 disconnected",
                                   "ecu1 tap: master 127.0.0.1:40312 disconnected: by the slave",
                                   "ecu1 tap: slave 127.0.0.1:15555 unreachable (connection refused)",
                               }));
}

// Sessions coming and going, and an unreachable slave, as a port scan makes
// them: each kind goes out at most so many times a second for the whole tap,
// and the next note says how many were held back; once the tap stops, every
// session's last note goes out, with what was held back before it.
TEST(TapNotesText, EachKindOfSessionNoteIsHeldToAFewASecond) {
    // Connect and disconnect notes may each go out limit times a second, the unreachable note just
    // once, which makes 2 * limit + 1 after the loop. Held back by then are 5, 5 and limit + 4.
    Recording sink;
    gNow = SteadyTime{} + std::chrono::hours(1);
    TapNotes notes(sink, "", &FakeNow);
    const unsigned limit = TapNotes::kSessionNotesPerSecond;
    for (unsigned i = 0; i < limit + 5; ++i) {
        notes.Connected("127.0.0.1:" + std::to_string(40000 + i), "127.0.0.1:15555");
        notes.Disconnected("127.0.0.1:" + std::to_string(40000 + i), "");
        notes.SlaveUnreachable("127.0.0.1:15555", "connection refused");
    }
    EXPECT_EQ(sink.Comments().size(), 2 * limit + 1);
    gNow += std::chrono::milliseconds(999);
    // This one is held back too, raising the connect notes waiting to be reported from 5 to 6.
    notes.Connected("127.0.0.1:50000", "127.0.0.1:15555");
    EXPECT_EQ(sink.Comments().size(), 2 * limit + 1) << "a note within the same second";
    gNow += std::chrono::milliseconds(1);
    notes.Connected("127.0.0.1:50001", "127.0.0.1:15555");
    notes.SlaveUnreachable("127.0.0.1:15555", "connection refused");
    // Stopping must come before the last Disconnected calls, as it is what lets every session's
    // final note out. The first of them also reports the 5 held in the loop, and the second has
    // nothing left to report.
    notes.Stopping();
    notes.Disconnected("127.0.0.1:50001", "tap stopping");
    notes.Disconnected("127.0.0.1:50002", "tap stopping");
    const std::vector<std::string> comments = sink.Comments();
    ASSERT_EQ(comments.size(), 2 * limit + 5);
    // The first pass of the loop writes one note of each kind, so the only unreachable note of
    // that second is the third comment.
    EXPECT_EQ(comments[2], "tap: slave 127.0.0.1:15555 unreachable (connection refused)");
    EXPECT_EQ(std::vector<std::string>(comments.end() - 4, comments.end()),
              (std::vector<std::string>{
                  "tap: master 127.0.0.1:50001 connected to slave 127.0.0.1:15555 (and 6 more)",
                  "tap: slave 127.0.0.1:15555 unreachable (connection refused) (and " + std::to_string(limit + 4) +
                      " more)",
                  "tap: master 127.0.0.1:50001 disconnected: tap stopping (and 5 more)",
                  "tap: master 127.0.0.1:50002 disconnected: tap stopping",
              }));
}

TEST(TapSummary, SaysPacketsAndBytesPerDirectionErrorsAndGaps) {
    TapStats stats;
    stats.masters = 2;
    // The values stand in the order bytes, packets, parse errors, counter gaps, frames missing,
    // datagrams not forwarded. The summary gives the first two per direction and adds up the rest:
    // 1 + 0 errors, 2 + 1 gaps, 5 + 1 missing, 0 + 3 not forwarded.
    stats.toSlave = DirectionStats{120, 10, 1, 2, 5, 0};
    stats.toMaster = DirectionStats{3000, 200, 0, 1, 1, 3};
    stats.refused = 4;
    EXPECT_EQ(stats.SummaryLine(2.5),
              "2 masters in 2.500 s: master to slave 10 packets, 120 bytes; slave to master 200 packets, 3000 "
              "bytes; 1 parse error; 3 CTR gaps (6 missing); 4 refused by the library; 3 datagrams not "
              "forwarded");
    // What is said only when there is any.
    stats.turnedAway = 1;
    // With these two counts no longer zero, their parts appear between the refused records and the
    // datagrams not forwarded; the line above shows that they are left out while zero.
    stats.notQueued = 7;
    EXPECT_EQ(stats.SummaryLine(2.5),
              "2 masters in 2.500 s: master to slave 10 packets, 120 bytes; slave to master 200 packets, 3000 "
              "bytes; 1 parse error; 3 CTR gaps (6 missing); 4 refused by the library; 7 not logged: the "
              "logging queue was full; 1 master turned away (too many at once); 3 datagrams not forwarded");
}

}  // namespace
}  // namespace tamsel::tap

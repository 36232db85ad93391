// The XCP-on-Ethernet framing: datagrams, streams split anywhere, the faults
// each reports, and the CTR that each sender counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xcp_eth/counter_tracker.h"
#include "xcp_eth/host_port.h"
#include "xcp_eth/xcp_eth_framing.h"

namespace tamsel::xcpeth {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct SeenFrame {
    std::uint16_t counter;
    Bytes packet;
    bool operator==(const SeenFrame& other) const { return counter == other.counter && packet == other.packet; }
};

std::ostream& operator<<(std::ostream& out, const SeenFrame& frame) {
    out << "ctr " << frame.counter << ":";
    for (std::uint8_t b : frame.packet) out << " " << static_cast<int>(b);
    return out;
}

struct Recorder final : FrameSink {
    void OnFrame(const Frame& frame) override {
        frames.push_back(SeenFrame{frame.counter, Bytes(frame.packet, frame.packet + frame.length)});
    }
    std::vector<SeenFrame> frames;
};

Bytes Framed(std::uint16_t counter, const Bytes& packet) {
    Bytes out;
    AppendFrame(out, counter, packet.data(), static_cast<std::uint16_t>(packet.size()));
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(Datagram, HeaderIsLengthThenCounterLittleEndian) {
    EXPECT_EQ(Framed(0x0102, {0xFF, 0x00}), (Bytes{0x02, 0x00, 0x02, 0x01, 0xFF, 0x00}));
    Recorder seen;
    const Bytes datagram = {0x03, 0x00, 0x34, 0x12, 0xAA, 0xBB, 0xCC};
    EXPECT_FALSE(SplitDatagram(datagram.data(), datagram.size(), seen));
    EXPECT_EQ(seen.frames, (std::vector<SeenFrame>{{0x1234, {0xAA, 0xBB, 0xCC}}}));
}

TEST(Datagram, SeveralPacketsComeOutInOrderWithoutTheirHeaders) {
    const Bytes packet300(300, 0x5A);
    const Bytes datagram = Join({Framed(7, {0xFF, 0x00}), Framed(8, packet300), Framed(9, {0x01})});
    Recorder seen;
    EXPECT_FALSE(SplitDatagram(datagram.data(), datagram.size(), seen));
    EXPECT_EQ(seen.frames, (std::vector<SeenFrame>{{7, {0xFF, 0x00}}, {8, packet300}, {9, {0x01}}}));
}

TEST(Datagram, TheLargestPacketFits) {
    const Bytes packet(65535, 0x11);
    const Bytes datagram = Framed(1, packet);
    Recorder seen;
    EXPECT_FALSE(SplitDatagram(datagram.data(), datagram.size(), seen));
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.frames[0].packet.size(), 65535u);
}

TEST(Datagram, AFaultAnywhereYieldsNoFrameAndSaysWhere) {
    struct Case {
        const char* what;
        Bytes datagram;
        Fault fault;
        std::uint64_t offset;
        std::uint16_t length;
        std::size_t present;
    };
    const Bytes good = Framed(1, {0xFF, 0x00});  // 6 bytes
    const Case cases[] = {
        {"empty", {}, Fault::EmptyDatagram, 0, 0, 0},
        {"LEN 0 first", {0x00, 0x00, 0x01, 0x00}, Fault::ZeroLength, 0, 0, 4},
        {"LEN 0 after a good frame", Join({good, {0x00, 0x00, 0x02, 0x00, 0xFF}}), Fault::ZeroLength, 6, 0, 4},
        {"LEN past the end", {0x05, 0x00, 0x00, 0x00, 0xFF, 0x00}, Fault::LengthPastEnd, 0, 5, 6},
        {"LEN past the end of the second", Join({good, {0xFF, 0xFF, 0x00, 0x00, 0x01}}), Fault::LengthPastEnd, 6,
         0xFFFF, 5},
        {"one byte", {0x01}, Fault::TrailingBytes, 0, 0, 1},
        {"three trailing bytes", Join({good, {0x01, 0x00, 0x00}}), Fault::TrailingBytes, 6, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder seen;
        const FaultReport report = SplitDatagram(c.datagram.data(), c.datagram.size(), seen);
        EXPECT_EQ(report.fault, c.fault);
        EXPECT_EQ(report.offset, c.offset);
        EXPECT_EQ(report.length, c.length);
        EXPECT_EQ(report.present, c.present);
        EXPECT_TRUE(seen.frames.empty());
    }
}

// The stream of a session: a command, a response with a long payload, a DAQ
// packet of one byte.
Bytes SampleStream() {
    Bytes long_(1000);
    for (std::size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<std::uint8_t>(i * 7);
    return Join({Framed(0, {0xFF, 0x00}), Framed(1, long_), Framed(0xFFFF, {0x00})});
}

std::vector<SeenFrame> WholeFrames() {
    Recorder seen;
    const Bytes stream = SampleStream();
    SplitDatagram(stream.data(), stream.size(), seen);
    return seen.frames;
}

TEST(Stream, SplitAtAnyTwoPointsGivesTheSameFrames) {
    const Bytes stream = SampleStream();
    const std::vector<SeenFrame> expected = WholeFrames();
    ASSERT_EQ(expected.size(), 3u);
    // Every first cut near the frame boundaries and inside headers, every second cut.
    for (std::size_t first = 0; first <= 12; ++first) {
        for (std::size_t second = first; second <= stream.size(); ++second) {
            StreamFramer framer;
            Recorder seen;
            ASSERT_TRUE(framer.Feed(stream.data(), first, seen));
            ASSERT_TRUE(framer.Feed(stream.data() + first, second - first, seen));
            ASSERT_TRUE(framer.Feed(stream.data() + second, stream.size() - second, seen));
            ASSERT_EQ(seen.frames, expected) << "cuts at " << first << " and " << second;
            EXPECT_FALSE(framer.Finish());
            EXPECT_EQ(framer.BytesFed(), stream.size());
        }
    }
}

TEST(Stream, OneByteAtATime) {
    const Bytes stream = SampleStream();
    StreamFramer framer;
    Recorder seen;
    for (std::uint8_t byte : stream) ASSERT_TRUE(framer.Feed(&byte, 1, seen));
    EXPECT_EQ(seen.frames, WholeFrames());
}

TEST(Stream, LengthZeroStopsTheFramerForGood) {
    const Bytes stream = Join({Framed(0, {0xFF}), {0x00, 0x00, 0x01, 0x00}, Framed(2, {0xFD})});
    StreamFramer framer;
    Recorder seen;
    // The bad header arrives split: its first half completes nothing yet.
    ASSERT_TRUE(framer.Feed(stream.data(), 6, seen));
    EXPECT_FALSE(framer.Feed(stream.data() + 6, 4, seen));
    EXPECT_EQ(framer.Stopped().fault, Fault::ZeroLength);
    EXPECT_EQ(framer.Stopped().offset, 5u);
    EXPECT_FALSE(framer.Feed(stream.data() + 10, stream.size() - 10, seen));
    EXPECT_EQ(seen.frames, (std::vector<SeenFrame>{{0, {0xFF}}}));
    EXPECT_EQ(framer.Finish().fault, Fault::ZeroLength);
}

TEST(Stream, EndingInsideAFrameIsAFault) {
    struct Case {
        std::size_t keep;
        std::uint16_t length;
        std::size_t present;
    };
    const Bytes stream = Join({Framed(0, {0xFF}), Framed(1, Bytes(10, 0x22))});  // 5 + 14 bytes
    for (const Case& c : {Case{7, 0, 2}, Case{9, 10, 4}, Case{18, 10, 13}}) {
        StreamFramer framer;
        Recorder seen;
        framer.Feed(stream.data(), c.keep, seen);
        const FaultReport report = framer.Finish();
        EXPECT_EQ(report.fault, Fault::EndedInsideFrame) << c.keep;
        EXPECT_EQ(report.offset, 5u);
        EXPECT_EQ(report.length, c.length) << c.keep;
        EXPECT_EQ(report.present, c.present) << c.keep;
        EXPECT_EQ(seen.frames.size(), 1u);
    }
}

TEST(Counter, FollowsEachStepAndWrapsAtTheTop) {
    CounterTracker tracker;
    for (std::uint16_t ctr : {std::uint16_t{65533}, std::uint16_t{65534}, std::uint16_t{65535}, std::uint16_t{0},
                              std::uint16_t{1}}) {
        EXPECT_TRUE(tracker.Next(ctr).inSequence) << ctr;
    }
}

TEST(Counter, AJumpSaysHowManyFramesAreMissing) {
    CounterTracker tracker;
    tracker.Next(10);
    const CounterStep jump = tracker.Next(14);
    EXPECT_FALSE(jump.inSequence);
    EXPECT_EQ(jump.expected, 11);
    EXPECT_EQ(jump.missing, 3);
    // Counting goes on from the frame that showed the jump.
    EXPECT_TRUE(tracker.Next(15).inSequence);
    // Across the wrap.
    CounterTracker wrapping;
    wrapping.Next(65534);
    EXPECT_EQ(wrapping.Next(2).missing, 3);
}

TEST(Counter, AStepBackIsOutOfSequenceWithNothingMissing) {
    CounterTracker tracker;
    tracker.Next(100);
    for (std::uint16_t back : {std::uint16_t{100}, std::uint16_t{3}}) {
        const CounterStep step = tracker.Next(back);
        EXPECT_FALSE(step.inSequence) << back;
        EXPECT_EQ(step.missing, 0) << back;
    }
}

TEST(HostPortText, ParsesWhatTheCommandLineTakes) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    for (const Case& c : {Case{"5555", "127.0.0.1", 5555}, Case{":5555", "127.0.0.1", 5555},
                          Case{"0.0.0.0:1", "0.0.0.0", 1}, Case{"ecu.local:65535", "ecu.local", 65535},
                          Case{"[::1]:5555", "::1", 5555}, Case{"0", "127.0.0.1", 0}}) {
        std::string error;
        const auto parsed = ParseHostPort(c.text, "127.0.0.1", true, &error);
        ASSERT_TRUE(parsed) << c.text << ": " << error;
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
    }
    for (const char* bad : {"", "host", "host:", "host:65536", "host:-1", "::1:5555", "[::1]5555", "[::1", "1:2x"}) {
        std::string error;
        EXPECT_FALSE(ParseHostPort(bad, "127.0.0.1", true, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    std::string error;
    EXPECT_FALSE(ParseHostPort("host:0", "127.0.0.1", false, &error));
    EXPECT_EQ(FormatHostPort("::1", 80), "[::1]:80");
    EXPECT_EQ(FormatHostPort("10.0.0.2", 5555), "10.0.0.2:5555");
}

}  // namespace
}  // namespace tamsel::xcpeth

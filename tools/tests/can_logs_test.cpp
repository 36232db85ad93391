// CCP and XCP records as CAN frames for the CAN logs: lengths, DLCs and
// padding as CAN FD allows them, identifiers, direction, what fits no frame;
// what the summary says was left out; the BLF header's 64-bit sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "output/blf_layout.h"
#include "output/can_frames.h"

namespace tamsel::tools {
namespace {

CapturedRecord Packet(std::uint8_t type, std::size_t length) {
    CapturedRecord record;
    record.type = type;
    record.length = static_cast<std::uint16_t>(length);
    for (std::size_t i = 0; i < length; ++i) record.bytes.push_back(static_cast<std::uint8_t>(0xA0 + i));
    return record;
}

TEST(CanFrames, LengthsAndDlcsAsCanFdAllowsThem) {
    struct Case {
        std::size_t length;
        bool fd;
        int frameLength;
        int dlc;
    };
    const Case cases[] = {{0, false, 0, 0},   {1, false, 1, 1},   {8, false, 8, 8},   {9, true, 12, 9},
                          {12, true, 12, 9},  {13, true, 16, 10}, {17, true, 20, 11}, {21, true, 24, 12},
                          {25, true, 32, 13}, {33, true, 48, 14}, {49, true, 64, 15}, {64, true, 64, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        CanFrame frame;
        ASSERT_EQ(CanFrameOf(Packet(0, c.length), Source::XcpFromSlave, SessionInfo{}, &frame), CanFit::Frame);
        EXPECT_EQ(frame.fd, c.fd);
        EXPECT_EQ(frame.length, c.frameLength);
        EXPECT_EQ(frame.dlc, c.dlc);
        for (std::size_t i = 0; i < 64; ++i) {
            EXPECT_EQ(frame.data[i], i < c.length ? 0xA0 + i : 0) << "byte " << i;
        }
    }
    CanFrame frame;
    EXPECT_EQ(CanFrameOf(Packet(1, 65), Source::XcpFromMaster, SessionInfo{}, &frame), CanFit::TooLong);
    EXPECT_EQ(CanFrameOf(Packet(3, 65), Source::CcpFromMaster, SessionInfo{}, &frame), CanFit::TooLong);
    EXPECT_EQ(CanFrameOf(Packet(2, 4), Source::Comment, SessionInfo{}, &frame), CanFit::NoFrame);
    EXPECT_EQ(CanFrameOf(Packet(9, 4), Source::Other, SessionInfo{}, &frame), CanFit::NoFrame);
}

TEST(CanFrames, IdentifiersAndDirectionByProtocolAndSender) {
    SessionInfo session;
    session.ccpMasterId = 0x7FF;
    session.ccpSlaveId = 0x800;
    session.xcpCanMasterId = 0x18DA00F1;
    session.xcpCanSlaveId = 0x123;
    struct Case {
        Source source;
        std::uint32_t id;
        bool extended;
        bool tx;
    };
    const Case cases[] = {{Source::XcpFromMaster, 0x18DA00F1, true, true},
                          {Source::XcpFromSlave, 0x123, false, false},
                          {Source::CcpFromMaster, 0x7FF, false, true},
                          {Source::CcpFromSlave, 0x800, true, false}};
    for (const Case& c : cases) {
        CanFrame frame;
        ASSERT_EQ(CanFrameOf(Packet(static_cast<std::uint8_t>(c.source), 8), c.source, session, &frame), CanFit::Frame);
        EXPECT_EQ(frame.id, c.id);
        EXPECT_EQ(frame.extended, c.extended);
        EXPECT_EQ(frame.tx, c.tx);
    }
}

TEST(CanFrames, TheSummaryNamesWhatTheLogCouldNotHoldAsFrames) {
    CanLeftOut leftOut;
    EXPECT_EQ(leftOut.Summary("candump", false), "");
    CapturedRecord marker;
    marker.overflowMarker = true;
    leftOut.Count(Packet(0, 65), Source::XcpFromSlave, CanFit::TooLong);
    leftOut.Count(Packet(2, 3), Source::Comment, CanFit::NoFrame);
    leftOut.Count(Packet(2, 3), Source::Comment, CanFit::NoFrame);
    leftOut.Count(marker, Source::Other, CanFit::NoFrame);
    leftOut.CountNote();
    EXPECT_EQ(leftOut.Summary("candump", false),
              "1 packet longer than a CAN FD frame left out; 2 comments, 1 note, 1 overflow marker left out (candump "
              "has no place for them)");
    EXPECT_EQ(leftOut.Summary("ASC", true),
              "1 packet longer than a CAN FD frame left out (each named in a comment of the log); 2 comments, 1 "
              "note, 1 overflow marker written as text events");
    EXPECT_EQ(CanLogText(Packet(1, 70), Source::XcpFromMaster, Clock::SinceSwitchOn, true),
              "XCP packet of 70 bytes (XCP M->S) left out: longer than a CAN FD frame (64 bytes)");
}

TEST(BlfHeader, SizesPast4GiBAndObjectCountsKeepEveryBit) {
    blf::HeaderFigures figures;
    figures.fileBytes = (std::uint64_t{5} << 30) + 7;
    figures.uncompressedBytes = (std::uint64_t{9} << 32) + 3;
    figures.objects = 0xFEDCBA98;
    figures.start = {2027, 1, 1, 4, 9, 29, 43, 495};
    const std::vector<std::uint8_t> header = blf::LayFileHeader(figures);
    ASSERT_EQ(header.size(), 144u);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "LOGG");
    std::uint64_t fileBytes = 0, uncompressed = 0;
    std::uint32_t objects = 0;
    std::uint16_t year = 0, ms = 0;
    std::memcpy(&fileBytes, header.data() + 16, 8);
    std::memcpy(&uncompressed, header.data() + 24, 8);
    std::memcpy(&objects, header.data() + 32, 4);
    std::memcpy(&year, header.data() + 40, 2);
    std::memcpy(&ms, header.data() + 54, 2);
    EXPECT_EQ(fileBytes, figures.fileBytes);
    EXPECT_EQ(uncompressed, figures.uncompressedBytes);
    EXPECT_EQ(objects, figures.objects);
    EXPECT_EQ(year, 2027);
    EXPECT_EQ(ms, 495);
}

}  // namespace
}  // namespace tamsel::tools

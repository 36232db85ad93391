// Captures read back (--read): a capture written as pcapng or as JSON lines
// and read back gives the same rows as the capture itself, TIMEOUT rows
// included, on every clock; input that is no capture is refused, and a file
// cut short gives the entries it holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_file/capture_file_reader.h"
#include "os/os.h"
#include "output/output_sink.h"
#include "output/record_writer.h"
#include "pipeline/capture_replay.h"
#include "pipeline/record_flow.h"
#include "daq/daq_script.h"
#include "support/test_files.h"

namespace tamsel::tools {
namespace {

using test::ReadFile;
using test::TempDir;

constexpr std::uint32_t kTimeoutMs = 100;

CapturedRecord Record(std::uint32_t ms, std::uint8_t type, std::vector<std::uint8_t> bytes) {
    CapturedRecord record;
    record.timestamp = ms;
    record.type = type;
    record.length = static_cast<std::uint16_t>(bytes.size());
    record.bytes = std::move(bytes);
    return record;
}

CapturedRecord Marker(std::uint32_t ms) {
    CapturedRecord marker;
    marker.overflowMarker = true;
    marker.timestamp = ms;
    return marker;
}

// A session with a bit of everything, on the records' clock from `t0`:
// answered and unanswered commands of both protocols, DAQ and STIM, a CAN FD
// sized CCP message, a comment with awkward bytes, other traffic, an empty
// record and an overflow marker; the last command runs out of time before
// the stop, so only the end of the capture reports it.
std::vector<CapturedRecord> Session(std::uint32_t t0) {
    std::vector<std::uint8_t> daq(300);
    for (std::size_t i = 0; i < daq.size(); ++i) daq[i] = static_cast<std::uint8_t>(i * 7);
    daq[0] = 0x02;
    std::vector<CapturedRecord> records = {
        Record(t0, 2, {'r', 'u', 'n', ' ', '"', '7', '"', ',', '\t', 0xE9, '\n', 0}),
        Record(t0 + 1, 1, {0xFF, 0x00}),
        Record(t0 + 3, 0, {0xFF, 0x0D, 0x00, 0x08, 0x08, 0x00, 0x01, 0x01}),
        Record(t0 + 4, 1, {0xF0, 0x02, 0x12, 0x34}),
        Record(t0 + 4, 0, {0xFE, 0x25}),
        Record(t0 + 10, 0, daq),
        Record(t0 + 11, 1, {0x01, 0x07, 0, 0, 0}),
        Record(t0 + 20, 3, {0x01, 0x10, 0x01, 0x00, 0, 0, 0, 0}),
        Record(t0 + 23, 4, {0xFF, 0x00, 0x10, 0, 0, 0, 0, 0}),
        Record(t0 + 24, 4, {0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
        Record(t0 + 30, 1, {0xFD}),  // GET_STATUS, never answered
        Record(t0 + 200, 9, {0xAA, 0xBB}),
        Record(t0 + 201, 1, {}),
        Marker(t0 + 250),
        Record(t0 + 260, 3, {0x1B, 0x11, 0x02, 0x01, 0, 0, 0, 0}),  // GET_CCP_VERSION, never answered
    };
    for (std::size_t i = 0; i < records.size(); ++i) records[i].sequence = i + 1;
    return records;
}

// Writes the records as the capture pipeline does: decoded, paired, with the
// commands that run out of time, and the stop at `stop`.
std::string Capture(OutputFormat format, const std::vector<CapturedRecord>& records, std::uint32_t stop,
                    const SessionInfo& session, const std::string& path, const daq::DaqSettings& daqSettings = {}) {
    std::string error;
    const int fd = os::CreateOutputFile(path, &error);
    EXPECT_GE(fd, 0) << error;
    {
        OutputSink sink(fd);
        const auto writer = MakeWriter(format, sink, session);
        writer->Begin();
        TrafficSummary summary;
        RecordFlow flow(*writer, kTimeoutMs, DecodingSettings{daqSettings, nullptr, ""}, summary, nullptr);
        for (const CapturedRecord& record : records) {
            if (record.overflowMarker) {
                flow.Overflow(record);
            } else {
                flow.Record(record);
            }
        }
        flow.Finish(stop);
        EXPECT_TRUE(sink.Flush());
    }
    os::CloseFile(fd, &error);
    return ReadFile(path);
}

struct ReadBack {
    std::string problem;  // set when the file was refused
    CaptureStart start;
    ReadEnd end = ReadEnd::Whole;
    std::string endProblem;
    std::string jsonl;
};

ReadBack ReadAsJsonl(const std::string& path, const TempDir& dir, const ReplaySettings& settings = {kTimeoutMs, {}}) {
    ReadBack back;
    std::string error;
    const int in = os::OpenInputFile(path, &error);
    EXPECT_GE(in, 0) << error;
    InputBytes input(in);
    const auto reader = OpenCaptureFile(input, CaptureReadOptions{}, &back.problem);
    if (reader) {
        back.start = reader->Start();
        SessionInfo session;
        session.clock = back.start.clock;
        const std::string out = dir.File("read.jsonl");
        const int fd = os::CreateOutputFile(out, &error);
        {
            OutputSink sink(fd);
            const auto writer = MakeWriter(OutputFormat::Jsonl, sink, session);
            writer->Begin();
            TrafficSummary summary;
            EXPECT_EQ(ReplayCapture(*reader, *writer, sink, settings, summary, nullptr).output, OutputEnd::Done);
        }
        os::CloseFile(fd, &error);
        back.end = reader->End();
        back.endProblem = reader->Problem();
        back.jsonl = ReadFile(out);
    }
    os::CloseFile(in, &error);
    return back;
}

struct ClockCase {
    const char* name;
    Clock clock;
    std::int64_t switchOnUnixMs;
    std::uint32_t t0;  // the first record's time
};

TEST(CaptureFiles, ReadBackGiveTheRowsOfTheCaptureOnEveryClock) {
    const ClockCase cases[] = {
        {"since switch-on", Clock::SinceSwitchOn, 1700000000123, 5},
        // Capture already on: records from before the monitor's start are negative.
        {"since the start", Clock::SinceStart, 1700000000123, static_cast<std::uint32_t>(-40)},
        {"raw ticks", Clock::RawTick, 0, 4000000000u},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SessionInfo session;
        session.clock = c.clock;
        session.switchOnUnixMs = c.switchOnUnixMs;
        // CCP on identifiers other than the defaults that the reader assumes.
        session.ccpMasterId = 0x18FF0001;
        session.ccpSlaveId = 0x123;
        const std::vector<CapturedRecord> records = Session(c.t0);
        const std::uint32_t stop = c.t0 + 500;
        const std::string live = Capture(OutputFormat::Jsonl, records, stop, session, dir.File("live.jsonl"));
        // Both commands left unanswered: one found by a later record, one at the stop.
        ASSERT_NE(live.find("\"kind\":\"TIMEOUT\",\"name\":\"GET_STATUS\""), std::string::npos) << live;
        ASSERT_NE(live.find("\"kind\":\"TIMEOUT\",\"name\":\"GET_CCP_VERSION\""), std::string::npos) << live;
        Capture(OutputFormat::Pcapng, records, stop, session, dir.File("live.pcapng"));

        for (const char* file : {"live.pcapng", "live.jsonl"}) {
            SCOPED_TRACE(file);
            const ReadBack back = ReadAsJsonl(dir.File(file), dir);
            ASSERT_EQ(back.problem, "");
            EXPECT_EQ(back.end, ReadEnd::Whole) << back.endProblem;
            EXPECT_EQ(back.start.clock, c.clock);
            EXPECT_EQ(back.jsonl, live);
        }
        EXPECT_EQ(ReadAsJsonl(dir.File("live.pcapng"), dir).start.unixMs, c.switchOnUnixMs);
    }
}

// DAQ decodes read back as it did live: the decoder's notes come again from
// the records (they are no entries of the file), and a capture decoded by
// settings given is decoded by them again, named in its first note.
TEST(CaptureFiles, DaqDecodesReadBackAsLive) {
    using namespace test::xcp;
    const std::vector<test::Step> steps = test::Join(
        {TwoLists(), {Daq({0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01}), Daq({0x01, 0x08}),
                            Stim({0x02, 0x34, 0x12}), Daq({0x05, 0x00})}});
    daq::DaqSettings given;
    given.timestamp = daq::TimestampSetting{2, std::uint8_t{4}};
    for (const daq::DaqSettings& settings : {daq::DaqSettings{}, given}) {
        SCOPED_TRACE(daq::SettingsAsOptions(settings));
        TempDir dir;
        SessionInfo session;
        session.switchOnUnixMs = 1700000000000;
        const std::vector<CapturedRecord> records = test::Records(steps, 10);
        const std::string live =
            Capture(OutputFormat::Jsonl, records, 500, session, dir.File("live.jsonl"), settings);
        ASSERT_NE(live.find("\"daq_time_s\":"), std::string::npos);
        ASSERT_NE(live.find("\"kind\":\"NOTE\""), std::string::npos);
        ASSERT_EQ(live.find("\"daq_time_s\":0.0466") != std::string::npos, settings.AnyGiven()) << live;
        Capture(OutputFormat::Pcapng, records, 500, session, dir.File("live.pcapng"), settings);
        for (const char* file : {"live.pcapng", "live.jsonl"}) {
            SCOPED_TRACE(file);
            EXPECT_EQ(ReadAsJsonl(dir.File(file), dir).jsonl, live);
        }
    }
}

// The note of the settings given comes before the first record, after the
// overflow marker a capture may begin with: read back, it applies all the
// same, and the capture decodes as it did live.
TEST(CaptureFiles, TheSettingsGivenApplyAfterALeadingOverflowMarker) {
    using namespace test::xcp;
    const std::vector<test::Step> steps =
        test::Join({TwoLists(), {Daq({0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01})}});
    daq::DaqSettings given;
    given.timestamp = daq::TimestampSetting{2, std::uint8_t{4}};
    TempDir dir;
    SessionInfo session;
    session.switchOnUnixMs = 1700000000000;
    std::vector<CapturedRecord> records = {Marker(5)};
    for (CapturedRecord& record : test::Records(steps, 10)) records.push_back(std::move(record));
    for (std::size_t i = 0; i < records.size(); ++i) records[i].sequence = i + 1;
    const std::string live = Capture(OutputFormat::Jsonl, records, 500, session, dir.File("live.jsonl"), given);
    ASSERT_NE(live.find("DAQ: given --daq-timestamp 2,10us"), std::string::npos) << live;
    ASSERT_NE(live.find("\"daq_time_s\":0.0466"), std::string::npos) << live;
    Capture(OutputFormat::Pcapng, records, 500, session, dir.File("live.pcapng"), given);
    for (const char* file : {"live.pcapng", "live.jsonl"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ReadAsJsonl(dir.File(file), dir).jsonl, live);
    }
}

TEST(CaptureFiles, ACommandStillWithinItsTimeAtTheStopStaysUnreported) {
    // The stop comes 50 ms after GET_CCP_VERSION: read back, it is not
    // reported either, although the file ends long before its deadline would.
    TempDir dir;
    SessionInfo session;
    session.switchOnUnixMs = 1700000000000;
    const std::vector<CapturedRecord> records = Session(0);
    const std::string live = Capture(OutputFormat::Jsonl, records, 310, session, dir.File("live.jsonl"));
    ASSERT_EQ(live.find("GET_CCP_VERSION\",\"answers\":null,\"latency_ms\":100"), std::string::npos) << live;
    Capture(OutputFormat::Pcapng, records, 310, session, dir.File("live.pcapng"));
    EXPECT_EQ(ReadAsJsonl(dir.File("live.pcapng"), dir).jsonl, live);
    EXPECT_EQ(ReadAsJsonl(dir.File("live.jsonl"), dir).jsonl, live);
}

TEST(CaptureFiles, CountTakesTheFirstEntriesOnly) {
    TempDir dir;
    const std::vector<CapturedRecord> records = Session(0);
    Capture(OutputFormat::Pcapng, records, 500, SessionInfo{}, dir.File("live.pcapng"));
    const std::vector<CapturedRecord> first(records.begin(), records.begin() + 4);
    const std::string expected = Capture(OutputFormat::Jsonl, first, 4, SessionInfo{}, dir.File("first.jsonl"));
    EXPECT_EQ(ReadAsJsonl(dir.File("live.pcapng"), dir, ReplaySettings{kTimeoutMs, 4}).jsonl, expected);
}

TEST(CaptureFiles, WhatIsNoCaptureIsRefusedSayingWhat) {
    struct Case {
        const char* name;
        std::string content;
        const char* said;
    };
    const std::string shb = std::string("\x0A\x0D\x0D\x0A\x1C\x00\x00\x00\x4D\x3C\x2B\x1A\x01\x00\x00\x00", 16) +
                            std::string(8, '\xFF') + std::string("\x1C\x00\x00\x00", 4);
    const Case cases[] = {
        {"text", "hello world\n", "not a capture that tamsel-monitor writes"},
        {"pcap", std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8), "a pcap file, not pcapng"},
        {"csv", "seq,time_ms,clock,type\r\n1,0,switch_on,2\r\n", "CSV, which --read does not take back"},
        {"a JSON row of another program", "{\"hello\":1}\n", "line 1: not a row that tamsel-monitor writes"},
        {"a row without its bytes", "{\"seq\":1,\"time_ms\":0,\"clock\":\"switch_on\",\"kind\":\"CMD\",\"type\":1}\n",
         "line 1: an entry without its type, length, stored and hex"},
        {"hex not what was stored",
         "{\"seq\":1,\"time_ms\":0,\"clock\":\"switch_on\",\"kind\":\"CMD\",\"type\":1,\"length\":2,\"stored\":2,"
         "\"hex\":\"ff\"}\n",
         "hex is not the 2 bytes stored"},
        {"a block length that is no block's", shb + std::string("\x01\x00\x00\x00\x07\x00\x00\x00", 8),
         "a block length of 7 bytes"},
        {"an interface of another link type",
         shb + std::string("\x01\x00\x00\x00\x14\x00\x00\x00\x69\x00\x00\x00\x00\x00\x00\x00\x14\x00\x00\x00", 20),
         "an interface of link type 105"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("in");
        {
            std::string error;
            const int fd = os::CreateOutputFile(path, &error);
            os::WriteFailure failure;
            ASSERT_EQ(os::WriteSome(fd, c.content.data(), c.content.size(), &failure),
                      static_cast<long>(c.content.size()));
            os::CloseFile(fd, &error);
        }
        const ReadBack back = ReadAsJsonl(path, dir);
        EXPECT_NE(back.problem.find(c.said), std::string::npos) << back.problem;
    }
}

// Where the sixth packet block of a pcapng file starts.
std::size_t SixthPacketBlock(const std::string& file) {
    std::size_t at = 0;
    for (int packets = 0; at + 8 <= file.size();) {
        std::uint32_t type = 0, length = 0;
        std::memcpy(&type, file.data() + at, 4);
        std::memcpy(&length, file.data() + at + 4, 4);
        if (type == 6 && ++packets == 6) return at;
        at += length;
    }
    ADD_FAILURE() << "no sixth packet block";
    return 0;
}

TEST(CaptureFiles, AFileCutShortGivesTheEntriesBeforeTheCut) {
    TempDir dir;
    const std::vector<CapturedRecord> records = Session(0);
    for (const OutputFormat format : {OutputFormat::Pcapng, OutputFormat::Jsonl}) {
        const std::string path = dir.File(format == OutputFormat::Pcapng ? "cut.pcapng" : "cut.jsonl");
        const std::string whole = Capture(format, records, 500, SessionInfo{}, path);
        // The first five entries and part of the sixth's row or block.
        const std::vector<CapturedRecord> five(records.begin(), records.begin() + 5);
        const std::string fiveOnly = Capture(format, five, 4, SessionInfo{}, dir.File("five"));
        const std::size_t cut = format == OutputFormat::Pcapng ? SixthPacketBlock(whole) + 20 : fiveOnly.size() + 30;
        {
            std::string error;
            const int fd = os::CreateOutputFile(path, &error);
            os::WriteFailure failure;
            os::WriteSome(fd, whole.data(), cut, &failure);
            os::CloseFile(fd, &error);
        }
        const std::string expected = Capture(OutputFormat::Jsonl, five, 4, SessionInfo{}, dir.File("five.jsonl"));
        const ReadBack back = ReadAsJsonl(path, dir);
        EXPECT_EQ(back.end, ReadEnd::CutShort);
        EXPECT_NE(back.endProblem.find("cut short"), std::string::npos) << back.endProblem;
        EXPECT_EQ(back.jsonl, expected);
    }
}

}  // namespace
}  // namespace tamsel::tools

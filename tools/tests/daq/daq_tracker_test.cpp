// The DAQ decoder as tables of captures: configuration followed only where
// the slave accepted it, packets decoded by it, the losses each packet shows,
// the settings assumed and said once, and bad configuration noted without
// harm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daq/daq_script.h"

namespace tamsel::tools::test {
namespace {

using namespace xcp;

const Step kOdt0 = Daq({0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01});
const Step kOdt1 = Daq({0x01, 0x08});

const DecodedRecord& Last(const std::vector<Decoded>& run) { return run.back().record; }

TEST(DaqTracker, DecodesEachPacketByTheLayoutTheCaptureConfigured) {
    const auto run = RunSteps(Join({Configured(), {kOdt0, kOdt1, Stim({0x02, 0x34, 0x12})}}));
    EXPECT_EQ(AllNotes(run), std::vector<std::string>{});
    const DecodedRecord& odt0 = run[run.size() - 3].record;
    EXPECT_EQ(odt0.daq.list, 0);
    EXPECT_EQ(odt0.daq.odt, 0);
    EXPECT_EQ(odt0.daq.timestamp, 0x1234u);
    ASSERT_TRUE(odt0.daq.timeSeconds);
    EXPECT_DOUBLE_EQ(*odt0.daq.timeSeconds, 0.04660);
    EXPECT_EQ(SignalsText(odt0), "0x20001100=305419896 0x20001104=258");
    EXPECT_EQ(odt0.daq.fault, "");
    EXPECT_TRUE(odt0.daq.cycleStart);
    EXPECT_FALSE(odt0.daq.cycleComplete);
    // The raw bytes are where the entry sits in the packet.
    EXPECT_EQ(odt0.daq.signals[0].rawOffset, 3u);
    EXPECT_EQ(odt0.daq.signals[1].rawLength, 2u);

    const DecodedRecord& odt1 = run[run.size() - 2].record;
    EXPECT_EQ(odt1.daq.odt, 1);
    EXPECT_FALSE(odt1.daq.timestamp);
    EXPECT_EQ(SignalsText(odt1), "0x20001106.3=1");
    EXPECT_TRUE(odt1.daq.cycleComplete);

    const DecodedRecord& stim = Last(run);
    EXPECT_EQ(stim.kind, "STIM");
    EXPECT_EQ(stim.daq.list, 1);
    EXPECT_EQ(SignalsText(stim), "1:0x20001200=4660");
    // Summaries stay as before: the dissector and the package show the same.
    EXPECT_EQ(stim.Summary(), "STIM pid=2");
}

// The slave's byte order, from CONNECT, rules the commands' WORDs and DWORDs
// and the packets' values alike.
TEST(DaqTracker, MotorolaSlaveSendsItsValuesMostSignificantByteFirst) {
    const Order motorola{true};
    const auto run = RunSteps(Join({Connect(true), ProcessorInfo(0, 0, 0, true), ResolutionInfo(2, 4, 1, false, true),
                                    TwoLists(motorola), {Daq({0x00, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x01, 0x02})}}));
    EXPECT_EQ(AllNotes(run), std::vector<std::string>{});
    EXPECT_EQ(Last(run).daq.timestamp, 0x1234u);
    EXPECT_EQ(SignalsText(Last(run)), "0x20001100=305419896 0x20001104=258");
}

TEST(DaqTracker, ACommandRefusedOrLeftUnansweredChangesNothing) {
    struct Case {
        const char* what;
        std::vector<Step> second;  // in place of the second entry's WRITE_DAQ and its answer
        const char* signals;
        std::size_t bytes;  // of ODT 0 as decoded then
    };
    const Case cases[] = {
        {"refused", {WriteDaq(0x20001104, 2), Err(0x22)}, "0x20001100=305419896", 7},
        {"never answered, another command after it", {WriteDaq(0x20001104, 2), Step{kMaster, {0xFD}}, Res()},
         "0x20001100=305419896", 7},
        {"a second answer answers nothing", {WriteDaq(0x20001104, 2), Res(), Res()},
         "0x20001100=305419896 0x20001104=258", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = RunSteps(Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(2, 4, 1),
                                        Accepted(AllocDaq(1)), Accepted(AllocOdt(0, 1)), Accepted(AllocOdtEntry(0, 0, 2)),
                                        Accepted(SetDaqPtr(0, 0, 0)), Accepted(WriteDaq(0x20001100, 4)), c.second,
                                        Accepted(SetDaqListMode(0, 0x10)),
                                        {Daq(ByteList(kOdt0.bytes.begin(), kOdt0.bytes.begin() + c.bytes))}}));
        EXPECT_EQ(SignalsText(Last(run)), c.signals);
        EXPECT_EQ(Last(run).daq.fault, "");
    }
}

// Each loss, as the packet that shows it says.
TEST(DaqTracker, LossesFoundPerPacket) {
    struct Case {
        const char* what;
        int overload;  // as GET_DAQ_PROCESSOR_INFO gives it
        std::vector<Step> packets;
        std::vector<std::string> faults;  // one per packet
    };
    const Case cases[] = {
        {"a cycle in order", 0, {kOdt0, kOdt1, kOdt0}, {"", "", ""}},
        {"an ODT missing from a cycle", 0, {kOdt0, kOdt0, kOdt1, kOdt1}, {"", "expected ODT 1, got ODT 0", "",
                                                                         "expected ODT 0, got ODT 1"}},
        {"before the first ODT 0, no cycle", 0, {kOdt1, kOdt1, kOdt0}, {"", "", ""}},
        {"shorter than its ODT", 0, {Daq({0x00, 0x34, 0x12, 0x78, 0x56})}, {"shorter than its ODT (5 of 9 bytes)"}},
        {"longer than its ODT", 0, {Daq(ByteList(13, 0x01))}, {"longer than its ODT (13 of 2 bytes)"}},
        {"padded to 8 bytes, as on CAN", 0, {Daq({0x01, 0x08, 0, 0, 0, 0, 0, 0})}, {""}},
        {"padded to a multiple of 4, as on Ethernet", 0, {Daq({0x00, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 0, 0, 0})}, {""}},
        {"an unknown PID", 0, {Daq({0x05, 0x00})}, {"unknown PID"}},
        {"a STIM PID among DAQ lists", 0, {Daq({0x02, 0x34, 0x12})}, {"unknown PID"}},
        {"an overload in the PID", 1, {Daq({0x81, 0x08})}, {"overload"}},
        {"without overload in the PID, bit 7 is part of the PID", 0, {Daq({0x81, 0x08})}, {"unknown PID"}},
        {"EV_DAQ_OVERLOAD", 2, {Daq({0xFD, 0x06})}, {"overload"}},
        {"the timestamp goes back", 0,
         {Daq({0x00, 0xE8, 0x03, 1, 2, 3, 4, 5, 6}), kOdt1, Daq({0x00, 0x70, 0x03, 1, 2, 3, 4, 5, 6})},
         {"", "", "timestamp went back 120 ticks"}},
        {"a counter that wraps is no step back", 0,
         {Daq({0x00, 0xFA, 0xFF, 1, 2, 3, 4, 5, 6}), kOdt1, Daq({0x00, 0x0A, 0x00, 1, 2, 3, 4, 5, 6})}, {"", "", ""}},
        {"several at once", 0, {kOdt0, Daq({0x00, 0x00, 0x00, 1})},
         {"", "shorter than its ODT (4 of 9 bytes); expected ODT 1, got ODT 0; timestamp went back 4660 ticks"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Step> configured = Configured(c.overload);
        const auto run = RunSteps(Join({configured, c.packets}));
        ASSERT_EQ(run.size(), configured.size() + c.faults.size());
        for (std::size_t i = 0; i < c.faults.size(); ++i) {
            EXPECT_EQ(run[configured.size() + i].record.daq.fault, c.faults[i]) << "packet " << i;
        }
    }
}

TEST(DaqTracker, EntriesThePacketDoesNotReachHaveNoValue) {
    const auto run = RunSteps(Join({Configured(), {Daq({0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x02})}}));
    EXPECT_EQ(SignalsText(Last(run)), "0x20001100=305419896 0x20001104=?");
    EXPECT_EQ(Last(run).daq.signals[1].rawLength, 0u);
}

// Whole cycles and incomplete ones, for the statistics: a cycle that misses
// ODTs counts once.
TEST(DaqTracker, CyclesCountWholeOrIncompleteOnce) {
    const auto run = RunSteps(Join({Configured(), {kOdt0, kOdt1, kOdt1, kOdt1, kOdt0, kOdt1, kOdt0, kOdt0}}));
    std::string seen;
    for (std::size_t i = run.size() - 8; i < run.size(); ++i) {
        const daq::DaqFields& d = run[i].record.daq;
        seen += d.cycleComplete ? "C" : d.cycleIncomplete ? "I" : ".";
    }
    EXPECT_EQ(seen, ".CII.C.I");
}

TEST(DaqTracker, TheOtherIdentificationFields) {
    struct Case {
        int idField;
        ByteList header;  // of ODT 1 of list 0
    };
    const Case cases[] = {{1, {0x01, 0x00}}, {2, {0x01, 0x00, 0x00}}, {3, {0x01, 0xAA, 0x00, 0x00}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idField);
        ByteList odt1 = c.header;
        odt1.push_back(0x08);
        ByteList stim = c.header;
        stim[0] = 0;
        stim[stim.size() - (c.idField == 1 ? 1 : 2)] = 1;
        stim.push_back(0x22);
        stim.push_back(0x11);
        const auto run = RunSteps(
            Join({Connect(), ProcessorInfo(0, 0, c.idField), ResolutionInfo(2, 4, 1), TwoLists(), {Daq(odt1), Stim(stim)}}));
        const DecodedRecord& daq = run[run.size() - 2].record;
        EXPECT_EQ(daq.daq.list, 0);
        EXPECT_EQ(daq.daq.odt, 1);
        EXPECT_EQ(SignalsText(daq), "0x20001106.3=1");
        EXPECT_EQ(Last(run).daq.list, 1);
        EXPECT_EQ(SignalsText(Last(run)), "1:0x20001200=4386");
        EXPECT_EQ(Last(run).daq.fault, "");
    }
}

// With a granularity of a WORD, sizes count WORDs and the data start on a
// WORD; a DTO counter comes after the identification field.
TEST(DaqTracker, AddressGranularityAndDtoCounter) {
    const auto run = RunSteps(Join({Connect(false, 1), ProcessorInfo(0, 0, 0), ResolutionInfo(2, 4, 1),
                                    Accepted(AllocDaq(1)), Accepted(AllocOdt(0, 1)), Accepted(AllocOdtEntry(0, 0, 1)),
                                    Accepted(SetDaqPtr(0, 0, 0)), Accepted(WriteDaq(0x1000, 2)),
                                    Accepted(SetDaqListMode(0, 0x18)),
                                    {Daq({0x00, 0x07, 0x10, 0x00, 0x04, 0x03, 0x02, 0x01})}}));
    EXPECT_EQ(Last(run).daq.fault, "");
    EXPECT_EQ(Last(run).daq.timestamp, 0x10u);
    EXPECT_EQ(SignalsText(Last(run)), "0x00001000=16909060");
}

TEST(DaqTracker, PidOffListsAreToldApartOnlyWhenOneRuns) {
    const std::vector<Step> oneList = Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(0, 4, 1),
                                            Accepted(AllocDaq(2)), Accepted(AllocOdt(0, 2)), Accepted(AllocOdt(1, 1)),
                                            Accepted(AllocOdtEntry(0, 0, 2)), Accepted(AllocOdtEntry(0, 1, 1)),
                                            Accepted(AllocOdtEntry(1, 0, 1)), Accepted(SetDaqPtr(0, 0, 0)),
                                            Accepted(WriteDaq(0xA0, 1)), Accepted(WriteDaq(0xA1, 1)),
                                            Accepted(SetDaqPtr(0, 1, 0)), Accepted(WriteDaq(0xB0, 1)),
                                            Accepted(SetDaqPtr(1, 0, 0)), Accepted(WriteDaq(0xC0, 1)),
                                            Accepted(SetDaqListMode(0, 0x20)), Accepted(StartStopDaqList(1, 0), {0})});
    auto run = RunSteps(Join({oneList, {Daq({0x05, 0x06}), Daq({0x07})}}));
    EXPECT_EQ(SignalsText(run[run.size() - 2].record), "0x000000A0=5 0x000000A1=6");
    EXPECT_EQ(Last(run).daq.odt, 1);
    EXPECT_EQ(SignalsText(Last(run)), "0x000000B0=7");
    run = RunSteps(Join({oneList, Accepted(SetDaqListMode(1, 0x20)), Accepted(StartStopDaqList(1, 1), {0}),
                         {Daq({0x05, 0x06})}}));
    EXPECT_EQ(Last(run).daq.fault, "layout unknown");
    EXPECT_FALSE(Last(run).daq.list);
}

TEST(DaqTracker, WriteDaqMultipleWritesEachElement) {
    const ByteList multiple = {0xC7, 2, 0xFF, 2, 0x00, 0x10, 0, 0, 0, 0, 0xFF, 1, 0x02, 0x10, 0, 0, 3, 0};
    const auto run = RunSteps(Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(0, 4, 1), Accepted(AllocDaq(1)),
                                    Accepted(AllocOdt(0, 1)), Accepted(AllocOdtEntry(0, 0, 2)),
                                    Accepted(SetDaqPtr(0, 0, 0)), Accepted(Step{kMaster, multiple}),
                                    {Daq({0x00, 0x01, 0x02, 0x03})}}));
    EXPECT_EQ(SignalsText(Last(run)), "0x00001000=513 3:0x00001002=3");
}

// What the capture does not say is assumed, said once, and the option that
// sets it named; an option given is taken, said once at the start; the
// capture wins over it.
TEST(DaqTracker, SettingsAssumedAreSaidOnceAndOptionsTaken) {
    const std::vector<Step> uninformed = Join({TwoLists(), {kOdt0, kOdt1, kOdt0, Stim({0x02, 0x34, 0x12})}});
    auto run = RunSteps(uninformed);
    EXPECT_EQ(AllNotes(run),
              (std::vector<std::string>{
                  "DAQ: assuming Intel byte order; the capture did not say (CONNECT); --byte-order sets it",
                  "DAQ: assuming absolute ODT numbers; the capture did not say (GET_DAQ_PROCESSOR_INFO); --daq-id "
                  "sets it",
                  "DAQ: assuming 4-byte timestamps of unknown unit; the capture did not say "
                  "(GET_DAQ_RESOLUTION_INFO); --daq-timestamp sets it"}));
    EXPECT_EQ(run[run.size() - 4].record.daq.fault, "shorter than its ODT (9 of 11 bytes)");
    EXPECT_FALSE(run[run.size() - 4].record.daq.timeSeconds);

    daq::DaqSettings given;
    given.idField = daq::IdField::Absolute;
    given.timestamp = daq::TimestampSetting{2, std::uint8_t{4}};
    given.byteOrder = daq::ByteOrder::Intel;
    run = RunSteps(uninformed, given);
    EXPECT_EQ(AllNotes(run), (std::vector<std::string>{"DAQ: given --daq-id absolute --daq-timestamp 2,10us "
                                                       "--byte-order intel; what the capture says wins"}));
    EXPECT_EQ(run.front().notes.size(), 1u);
    EXPECT_EQ(run[run.size() - 4].record.daq.fault, "");
    EXPECT_DOUBLE_EQ(*run[run.size() - 4].record.daq.timeSeconds, 0.0466);

    given.idField = daq::IdField::RelativeWord;
    run = RunSteps(Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(2, 4, 1), uninformed}), given);
    EXPECT_EQ(run[run.size() - 4].record.daq.fault, "");
    EXPECT_EQ(SignalsText(run[run.size() - 4].record), "0x20001100=305419896 0x20001104=258");
}

TEST(DaqTracker, AnAssumedFirstPidIsSaid) {
    std::vector<Step> steps = Join({Connect(), ProcessorInfo(0, 0, 0), ResolutionInfo(2, 4, 1)});
    for (const Step& step : TwoLists()) {
        if (!(step.type == kMaster && step.bytes[0] == 0xDE)) steps.push_back(step);
    }
    // A RES that answered START_STOP_DAQ_LIST now answers the command before it.
    const auto run = RunSteps(Join({steps, {Stim({0x02, 0x34, 0x12}), Stim({0x02, 0x34, 0x12})}}));
    EXPECT_EQ(AllNotes(run), (std::vector<std::string>{"DAQ: assuming the first PID of DAQ list 1 is 2; the capture "
                                                       "did not say (START_STOP_DAQ_LIST)"}));
    EXPECT_EQ(Last(run).daq.list, 1);
}

TEST(DaqTracker, BadConfigurationIsNotedAndIgnored) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string note;
    };
    const std::vector<Step> oneOdt = Join({Connect(false, 0, 8), ProcessorInfo(0, 0, 0), ResolutionInfo(0, 4, 1),
                                           Accepted(AllocDaq(1)), Accepted(AllocOdt(0, 1)),
                                           Accepted(AllocOdtEntry(0, 0, 2))});
    const Case cases[] = {
        {"ALLOC_DAQ past list 65535", Join({ProcessorInfo(0, 2, 0), Accepted(AllocDaq(65535))}),
         "DAQ: ALLOC_DAQ of 65535 lists from list 2 on would pass list 65535: ignored"},
        {"ALLOC_ODT before ALLOC_DAQ", Join({Connect(), Accepted(AllocOdt(7, 2))}),
         "DAQ: ALLOC_ODT for DAQ list 7, which is not allocated: ignored"},
        {"ALLOC_ODT_ENTRY for an ODT not allocated", Join({oneOdt, Accepted(AllocOdtEntry(0, 3, 1))}),
         "DAQ: ALLOC_ODT_ENTRY for ODT 3 of DAQ list 0, which is not allocated: ignored"},
        {"SET_DAQ_PTR out of range", Join({oneOdt, Accepted(SetDaqPtr(0, 0, 2))}),
         "DAQ: SET_DAQ_PTR to entry 2 of ODT 0 of DAQ list 0, which is not allocated: ignored"},
        {"WRITE_DAQ without SET_DAQ_PTR", Join({oneOdt, Accepted(WriteDaq(0x10, 1))}),
         "DAQ: WRITE_DAQ with no entry to write to (no SET_DAQ_PTR before it): ignored"},
        {"WRITE_DAQ past the last entry",
         Join({oneOdt, Accepted(SetDaqPtr(0, 0, 0)), Accepted(WriteDaq(0x10, 1)), Accepted(WriteDaq(0x11, 1)),
               Accepted(WriteDaq(0x12, 1))}),
         "DAQ: WRITE_DAQ past the last entry of ODT 0 of DAQ list 0: ignored"},
        {"entries past MAX_DTO", Join({oneOdt, Accepted(SetDaqPtr(0, 0, 0)), Accepted(WriteDaq(0x10, 4)),
                                       Accepted(WriteDaq(0x14, 4))}),
         "DAQ: ODT 0 of DAQ list 0 needs 9 bytes, more than MAX_DTO 8"},
        {"a command too short", Join({Connect(), Accepted(Step{kMaster, {0xD5, 0x00}})}),
         "DAQ: ALLOC_DAQ of 2 bytes, fewer than its 4: ignored"},
        {"an answer too short", {Step{kMaster, {0xDA}}, Res({0x00})},
         "DAQ: the answer to GET_DAQ_PROCESSOR_INFO has 2 bytes, fewer than its 8: ignored"},
        {"a timestamp of 3 bytes", Join({Connect(), ResolutionInfo(3, 4, 1)}),
         "DAQ: GET_DAQ_RESOLUTION_INFO gives a timestamp of 3 bytes, not 0, 1, 2 or 4: ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto notes = AllNotes(RunSteps(c.steps));
        EXPECT_NE(std::find(notes.begin(), notes.end(), c.note), notes.end()) << ::testing::PrintToString(notes);
    }
}

TEST(DaqTracker, PacketsBeforeAnyLayoutAreUnknown) {
    const auto run = RunSteps({Daq({0x00, 1, 2}), Stim({0x00, 1}), Step{4, {0x00, 1, 2, 3, 4, 5, 6, 7}},
                               Step{0, {0xFF}}});
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(run[i].record.daq.fault, "layout unknown") << i;
        EXPECT_FALSE(run[i].record.daq.hasSignals);
        EXPECT_EQ(run[i].record.Summary().substr(0, 3), i == 1 ? "STI" : "DAQ");
    }
    EXPECT_EQ(AllNotes(run), std::vector<std::string>{});
}

// ALLOC_DAQ of 65535 lists and ALLOC_ODT of 255 ODTs each: the ODTs followed
// stop at their bound, and so do the entries.
TEST(DaqTracker, MemoryIsBoundedWhateverTheConfiguration) {
    std::vector<Step> steps = Join({Connect(), ProcessorInfo(0, 0, 0), Accepted(AllocDaq(65535))});
    for (std::uint16_t list = 0; list < 4200; ++list) {
        for (const Step& step : Accepted(AllocOdt(list, 255))) steps.push_back(step);
    }
    Decoder decoder;
    std::vector<std::string> notes;
    CapturedRecord record;
    DecodedRecord decoded;
    const auto feed = [&](const Step& step) {
        record.type = step.type;
        record.bytes = step.bytes;
        record.length = static_cast<std::uint16_t>(step.bytes.size());
        decoder.Decode(record, &decoded);
        notes.insert(notes.end(), decoder.Notes().begin(), decoder.Notes().end());
    };
    for (const Step& step : steps) feed(step);
    EXPECT_EQ(notes, std::vector<std::string>{"DAQ: more than 1048576 ODTs configured: the rest are not followed"});
    notes.clear();
    for (std::uint16_t list = 0; list < 4200 && notes.empty(); ++list) {
        for (std::uint8_t odt = 0; odt < 255 && notes.empty(); ++odt) {
            for (const Step& step : Accepted(AllocOdtEntry(list, odt, 255))) feed(step);
        }
    }
    EXPECT_EQ(notes,
              std::vector<std::string>{"DAQ: more than 1048576 ODT entries configured: the rest are not followed"});
}

TEST(DaqTracker, CcpDaqListsFromGetDaqSizeToStartStop) {
    ccp::Session s;
    const std::vector<Step> configured =
        Join({s.GetDaqSize(0, 4, 0x10), s.SetDaqPtr(0, 0, 0), s.WriteDaq(4, 0x20001100), s.SetDaqPtr(0, 0, 1),
              s.WriteDaq(2, 0x20001104), s.SetDaqPtr(0, 1, 0), s.WriteDaq(1, 0x20001106, 1), s.StartStop(1, 0, 1)});
    const auto run = RunSteps(Join({configured,
                                    {Step{4, {0x10, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01, 0x00}},
                                     Step{4, {0x11, 0x05, 0, 0, 0, 0, 0, 0}}, Step{4, {0x10, 0x78, 0x56}},
                                     Step{4, {0x12, 0, 0, 0, 0, 0, 0, 0}}}}));
    const DecodedRecord& odt0 = run[run.size() - 4].record;
    EXPECT_EQ(odt0.daq.list, 0);
    EXPECT_EQ(odt0.daq.odt, 0);
    EXPECT_EQ(SignalsText(odt0), "0x20001100=305419896 0x20001104=258");
    EXPECT_EQ(odt0.daq.fault, "");
    EXPECT_EQ(odt0.Summary(), "DAQ odt=16");
    const DecodedRecord& odt1 = run[run.size() - 3].record;
    EXPECT_EQ(SignalsText(odt1), "1:0x20001106=5");
    EXPECT_TRUE(odt1.daq.cycleComplete);
    EXPECT_EQ(run[run.size() - 2].record.daq.fault, "shorter than its ODT (3 of 7 bytes)");
    // ODT 2 is in the list, but START_STOP sends ODTs 0 and 1 only.
    EXPECT_EQ(Last(run).daq.fault, "expected ODT 1, got ODT 2");
    EXPECT_EQ(AllNotes(run), (std::vector<std::string>{"DAQ: assuming Intel byte order for CCP's DAQ data, which CCP "
                                                       "does not state; --byte-order sets it"}));
}

TEST(DaqTracker, CcpCommandsCountOnlyWithTheirAcknowledge) {
    ccp::Session s;
    std::vector<Step> steps = Join({s.GetDaqSize(0, 1, 0x00), s.SetDaqPtr(0, 0, 0), s.WriteDaq(1, 0xA0)});
    // Refused with "access denied": the element stays as it was.
    for (const Step& step : s.Command(0x16, {2, 0, 0, 0, 0, 0xB0}, 0x33)) steps.push_back(step);
    // Acknowledged with another command's counter: it answers that one, not this.
    std::vector<Step> unanswered = s.WriteDaq(4, 0xC0);
    unanswered[1].bytes[2] = 0x01;
    steps.push_back(unanswered[0]);
    steps.push_back(unanswered[1]);
    steps.push_back(Step{4, {0x00, 0x07, 0, 0, 0, 0, 0, 0}});
    const auto run = RunSteps(steps);
    EXPECT_EQ(SignalsText(Last(run)), "0x000000A0=7");
}

}  // namespace
}  // namespace tamsel::tools::test

#include "daq/daq_script.h"

#include <fmt/format.h>

#include "output/daq_text.h"

namespace tamsel::tools::test {

std::vector<Decoded> RunSteps(const std::vector<Step>& steps, const daq::DaqSettings& settings) {
    Decoder decoder(settings);
    std::vector<Decoded> run;
    std::uint64_t sequence = 0;
    for (const Step& step : steps) {
        CapturedRecord record;
        record.sequence = ++sequence;
        record.timestamp = static_cast<std::uint32_t>(sequence);
        record.type = step.type;
        record.length = static_cast<std::uint16_t>(step.bytes.size());
        record.bytes = step.bytes;
        Decoded decoded;
        decoder.Decode(record, &decoded.record);
        decoded.notes = decoder.Notes();
        run.push_back(std::move(decoded));
    }
    return run;
}

std::vector<std::string> AllNotes(const std::vector<Decoded>& run) {
    std::vector<std::string> notes;
    for (const Decoded& d : run) notes.insert(notes.end(), d.notes.begin(), d.notes.end());
    return notes;
}

std::string SignalsText(const DecodedRecord& record) {
    fmt::memory_buffer out;
    for (const daq::Signal& signal : record.daq) {
        if (out.size() > 0) out.push_back(' ');
        AppendSignalKey(out, signal);
        out.push_back('=');
        if (signal.value.kind == daq::SignalValue::Kind::None) {
            out.push_back('?');
        } else {
            AppendSignalValue(out, signal.value);
        }
    }
    return fmt::to_string(out);
}

std::vector<CapturedRecord> Records(const std::vector<Step>& steps, std::uint32_t firstMs) {
    std::vector<CapturedRecord> records;
    for (const Step& step : steps) {
        CapturedRecord record;
        record.sequence = records.size() + 1;
        record.timestamp = firstMs + static_cast<std::uint32_t>(records.size());
        record.type = step.type;
        record.length = static_cast<std::uint16_t>(step.bytes.size());
        record.bytes = step.bytes;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> steps;
    for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

namespace xcp {

Step Res(ByteList bytes) {
    bytes.insert(bytes.begin(), 0xFF);
    return Step{kSlave, bytes};
}

Step Err(std::uint8_t code) { return Step{kSlave, {0xFE, code}}; }

ByteList Order::Word(std::uint16_t value) const {
    const auto lo = static_cast<std::uint8_t>(value), hi = static_cast<std::uint8_t>(value >> 8);
    return motorola ? ByteList{hi, lo} : ByteList{lo, hi};
}

ByteList Order::Dword(std::uint32_t value) const {
    ByteList high = Word(static_cast<std::uint16_t>(value >> 16)), low = Word(static_cast<std::uint16_t>(value));
    if (motorola) {
        high.insert(high.end(), low.begin(), low.end());
        return high;
    }
    low.insert(low.end(), high.begin(), high.end());
    return low;
}

namespace {
Step Command(ByteList bytes) { return Step{kMaster, std::move(bytes)}; }
ByteList Cat(std::initializer_list<ByteList> parts) {
    ByteList bytes;
    for (const ByteList& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}
}  // namespace

std::vector<Step> Connect(bool motorola, int granularity, std::uint16_t maxDto) {
    const auto basic = static_cast<std::uint8_t>((motorola ? 1 : 0) | granularity << 1);
    return {Command({0xFF, 0x00}), Res(Cat({{0x05, basic, 0xFF}, Order{motorola}.Word(maxDto), {0x01, 0x01}}))};
}

std::vector<Step> ProcessorInfo(int overload, std::uint8_t minDaq, int idField, bool motorola) {
    const auto properties = static_cast<std::uint8_t>(0x11 | overload << 6);
    const Order o{motorola};
    return {Command({0xDA}),
            Res(Cat({{properties}, o.Word(100), o.Word(1), {minDaq, static_cast<std::uint8_t>(idField << 6)}}))};
}

std::vector<Step> ResolutionInfo(std::uint8_t size, std::uint8_t unit, std::uint16_t ticks, bool fixed,
                                 bool motorola) {
    const auto mode = static_cast<std::uint8_t>(size | (fixed ? 0x08 : 0) | unit << 4);
    return {Command({0xD9}), Res(Cat({{1, 8, 1, 8, mode}, Order{motorola}.Word(ticks)}))};
}

Step FreeDaq() { return Command({0xD6}); }
Step AllocDaq(std::uint16_t count, Order o) { return Command(Cat({{0xD5, 0x00}, o.Word(count)})); }
Step AllocOdt(std::uint16_t list, std::uint8_t count, Order o) {
    return Command(Cat({{0xD4, 0x00}, o.Word(list), {count}}));
}
Step AllocOdtEntry(std::uint16_t list, std::uint8_t odt, std::uint8_t count, Order o) {
    return Command(Cat({{0xD3, 0x00}, o.Word(list), {odt, count}}));
}
Step SetDaqPtr(std::uint16_t list, std::uint8_t odt, std::uint8_t entry, Order o) {
    return Command(Cat({{0xE2, 0x00}, o.Word(list), {odt, entry}}));
}
Step WriteDaq(std::uint32_t address, std::uint8_t size, std::uint8_t extension, std::uint8_t bit, Order o) {
    return Command(Cat({{0xE1, bit, size, extension}, o.Dword(address)}));
}
Step SetDaqListMode(std::uint16_t list, std::uint8_t mode, Order o) {
    return Command(Cat({{0xE0, mode}, o.Word(list), o.Word(0), {1, 0}}));
}
Step StartStopDaqList(std::uint8_t mode, std::uint16_t list, Order o) {
    return Command(Cat({{0xDE, mode}, o.Word(list)}));
}
Step StartStopSynch(std::uint8_t mode) { return Command({0xDD, mode}); }

std::vector<Step> Accepted(Step command, ByteList answer) { return {std::move(command), Res(std::move(answer))}; }

Step Daq(ByteList bytes) { return Step{kSlave, std::move(bytes)}; }
Step Stim(ByteList bytes) { return Step{kMaster, std::move(bytes)}; }

std::vector<Step> TwoLists(Order o) {
    return Join({Accepted(FreeDaq()), Accepted(AllocDaq(2, o)), Accepted(AllocOdt(0, 2, o)),
                 Accepted(AllocOdt(1, 1, o)), Accepted(AllocOdtEntry(0, 0, 2, o)), Accepted(AllocOdtEntry(0, 1, 1, o)),
                 Accepted(AllocOdtEntry(1, 0, 1, o)), Accepted(SetDaqPtr(0, 0, 0, o)),
                 Accepted(WriteDaq(0x20001100, 4, 0, 0xFF, o)), Accepted(WriteDaq(0x20001104, 2, 0, 0xFF, o)),
                 Accepted(SetDaqPtr(0, 1, 0, o)), Accepted(WriteDaq(0x20001106, 1, 0, 3, o)),
                 Accepted(SetDaqPtr(1, 0, 0, o)), Accepted(WriteDaq(0x20001200, 2, 1, 0xFF, o)),
                 Accepted(SetDaqListMode(0, 0x10, o)), Accepted(SetDaqListMode(1, 0x02, o)),
                 Accepted(StartStopDaqList(2, 0, o), {0x00}), Accepted(StartStopDaqList(2, 1, o), {0x02}),
                 Accepted(StartStopSynch(1))});
}

std::vector<Step> Configured(int overload) {
    return Join({Connect(), ProcessorInfo(overload, 0, 0), ResolutionInfo(2, 4, 1), TwoLists()});
}


}  // namespace xcp

namespace ccp {

std::vector<Step> Session::Command(std::uint8_t code, ByteList parameters, std::uint8_t returnCode, ByteList data) {
    const std::uint8_t counter = counter_++;
    ByteList command = {code, counter};
    parameters.resize(6, 0);
    command.insert(command.end(), parameters.begin(), parameters.end());
    ByteList crm = {0xFF, returnCode, counter};
    data.resize(5, 0);
    crm.insert(crm.end(), data.begin(), data.end());
    return {Step{3, command}, Step{4, crm}};
}

std::vector<Step> Session::GetDaqSize(std::uint8_t list, std::uint8_t odts, std::uint8_t firstPid) {
    return Command(0x14, {list, 0, 0, 0, 0x07, 0xE1}, 0, {odts, firstPid});
}

std::vector<Step> Session::SetDaqPtr(std::uint8_t list, std::uint8_t odt, std::uint8_t element) {
    return Command(0x15, {list, odt, element});
}

std::vector<Step> Session::WriteDaq(std::uint8_t size, std::uint32_t address, std::uint8_t extension) {
    return Command(0x16, {size, extension, static_cast<std::uint8_t>(address >> 24),
                          static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                          static_cast<std::uint8_t>(address)});
}

std::vector<Step> Session::StartStop(std::uint8_t mode, std::uint8_t list, std::uint8_t lastOdt) {
    return Command(0x06, {mode, list, lastOdt, 0, 0, 1});
}

}  // namespace ccp

}  // namespace tamsel::tools::test

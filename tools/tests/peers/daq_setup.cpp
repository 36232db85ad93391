#include "daq_setup.h"

namespace tamsel::peers::test {
namespace {

constexpr std::uint8_t kFreeDaq = 0xD6, kAllocDaq = 0xD5, kAllocOdt = 0xD4, kAllocOdtEntry = 0xD3;
constexpr std::uint8_t kSetDaqPtr = 0xE2, kWriteDaq = 0xE1, kWriteDaqMultiple = 0xC7;
constexpr std::uint8_t kSetDaqListMode = 0xE0, kStartStopDaqList = 0xDE;
constexpr std::uint8_t kNoBit = 0xFF;         // BIT_OFFSET of an entry that is no bit
constexpr std::uint8_t kModeTimestamp = 0x10;  // SET_DAQ_LIST_MODE: DAQ, timestamps on
constexpr std::uint8_t kSelect = 2;            // START_STOP_DAQ_LIST

const char* const kOdt0[] = {"counter",  "counter8",  "counter16",  "counter32", "counter64",
                             "counter8s", "counter16s", "counter32s", "counter64s"};
const char* const kOdt1[] = {"g_counter8",  "g_counter16",  "g_counter32",  "g_counter64", "g_counter8s",
                             "g_counter16s", "g_counter32s", "g_counter64s", "counter",
                             "counter8"};

// Multi-byte parameters in the slave's byte order: c_demo's CONNECT says Intel.
void PutWord(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutDword(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::optional<DaqEntry> EntryFor(const A2lFacts& a2l, const std::string& name, std::string* error) {
    const auto found = a2l.measurements.find(name);
    if (found == a2l.measurements.end()) {
        *error = "the A2L has no MEASUREMENT " + name;
        return std::nullopt;
    }
    const std::optional<IntegerType> type = IntegerTypeOf(found->second.datatype);
    if (!type) {
        *error = "MEASUREMENT " + name + " is a " + found->second.datatype + ", no integer";
        return std::nullopt;
    }
    return DaqEntry{name, found->second.address, found->second.extension, type->size, type->isSigned};
}

}  // namespace

std::optional<DaqSetup> CDemoDaqSetup(const A2lFacts& a2l, std::string* error) {
    const auto event = a2l.events.find("mainloop");
    if (event == a2l.events.end()) {
        *error = "the A2L has no EVENT mainloop";
        return std::nullopt;
    }
    DaqSetup setup;
    setup.event = event->second;
    for (const auto& names : {std::vector<const char*>(std::begin(kOdt0), std::end(kOdt0)),
                              std::vector<const char*>(std::begin(kOdt1), std::end(kOdt1))}) {
        std::vector<DaqEntry> odt;
        for (const char* name : names) {
            const std::optional<DaqEntry> entry = EntryFor(a2l, name, error);
            if (!entry) return std::nullopt;
            odt.push_back(*entry);
        }
        setup.odts.push_back(odt);
    }
    return setup;
}

std::vector<Bytes> ConfigurationCommands(const DaqSetup& setup) {
    std::vector<Bytes> commands;
    commands.push_back({kFreeDaq});
    Bytes allocDaq = {kAllocDaq, 0};
    PutWord(allocDaq, 1);
    commands.push_back(allocDaq);
    Bytes allocOdt = {kAllocOdt, 0};
    PutWord(allocOdt, setup.daqList);
    allocOdt.push_back(static_cast<std::uint8_t>(setup.odts.size()));
    commands.push_back(allocOdt);
    for (std::size_t odt = 0; odt < setup.odts.size(); ++odt) {
        Bytes allocEntries = {kAllocOdtEntry, 0};
        PutWord(allocEntries, setup.daqList);
        allocEntries.push_back(static_cast<std::uint8_t>(odt));
        allocEntries.push_back(static_cast<std::uint8_t>(setup.odts[odt].size()));
        commands.push_back(allocEntries);
    }
    for (std::size_t odt = 0; odt < setup.odts.size(); ++odt) {
        Bytes pointer = {kSetDaqPtr, 0};
        PutWord(pointer, setup.daqList);
        pointer.push_back(static_cast<std::uint8_t>(odt));
        pointer.push_back(0);
        commands.push_back(pointer);
        if (odt == 0) {
            for (const DaqEntry& entry : setup.odts[odt]) {
                Bytes write = {kWriteDaq, kNoBit, entry.size, entry.extension};
                PutDword(write, entry.address);
                commands.push_back(write);
            }
        } else {
            Bytes multiple = {kWriteDaqMultiple, static_cast<std::uint8_t>(setup.odts[odt].size())};
            for (const DaqEntry& entry : setup.odts[odt]) {
                multiple.push_back(kNoBit);
                multiple.push_back(entry.size);
                PutDword(multiple, entry.address);
                multiple.push_back(entry.extension);
                multiple.push_back(0);
            }
            commands.push_back(multiple);
        }
    }
    Bytes mode = {kSetDaqListMode, kModeTimestamp};
    PutWord(mode, setup.daqList);
    PutWord(mode, setup.event);
    mode.push_back(1);  // prescaler
    mode.push_back(0);  // priority
    commands.push_back(mode);
    Bytes select = {kStartStopDaqList, kSelect};
    PutWord(select, setup.daqList);
    commands.push_back(select);
    return commands;
}

std::optional<HandDecoded> DecodeByHand(const Bytes& packet, const DaqSetup& setup, std::string* error) {
    if (packet.size() < kIdentificationSize) {
        *error = "shorter than its identification field";
        return std::nullopt;
    }
    HandDecoded decoded;
    decoded.odt = packet[0];
    decoded.daqList = static_cast<std::uint16_t>(packet[2] | packet[3] << 8);
    if (decoded.daqList != setup.daqList || decoded.odt >= setup.odts.size()) {
        *error = "DAQ list " + std::to_string(decoded.daqList) + ", ODT " + std::to_string(decoded.odt) +
                 ": not configured";
        return std::nullopt;
    }
    std::size_t at = kIdentificationSize;
    const std::vector<DaqEntry>& entries = setup.odts[decoded.odt];
    std::size_t needed = at + (decoded.odt == 0 ? kTimestampSize : 0);
    for (const DaqEntry& entry : entries) needed += entry.size;
    const std::size_t padded = (needed + kPaddedTo - 1) / kPaddedTo * kPaddedTo;
    if (packet.size() != padded) {
        *error = "ODT " + std::to_string(decoded.odt) + " in " + std::to_string(packet.size()) + " bytes, not " +
                 std::to_string(needed) + " padded to " + std::to_string(padded);
        return std::nullopt;
    }
    if (decoded.odt == 0) {
        decoded.timestamp = static_cast<std::uint32_t>(packet[at] | packet[at + 1] << 8 | packet[at + 2] << 16 |
                                                       static_cast<std::uint32_t>(packet[at + 3]) << 24);
        at += kTimestampSize;
    }
    for (const DaqEntry& entry : entries) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < entry.size; ++i) value |= std::uint64_t{packet[at + i]} << (8 * i);
        if (entry.isSigned && entry.size < 8 && (value >> (8 * entry.size - 1)) != 0) {
            value |= ~std::uint64_t{0} << (8 * entry.size);
        }
        decoded.raw.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                 packet.begin() + static_cast<std::ptrdiff_t>(at + entry.size));
        decoded.values.push_back(static_cast<std::int64_t>(value));
        at += entry.size;
    }
    return decoded;
}

}  // namespace tamsel::peers::test

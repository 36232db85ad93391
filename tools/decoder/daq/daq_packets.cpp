#include "decoder/daq/daq_packets.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace tamsel::tools::daq {
namespace {

// A transport may pad a packet: XCP on Ethernet to a multiple of 4 bytes, XCP
// on CAN to the 8 bytes of a frame. A packet longer than its ODT by no more
// than that fill is not too long.
std::size_t LongestFitting(std::size_t needed) { return std::max<std::size_t>(8, Aligned(needed, 4)); }

void AddFault(DaqFields& out, fmt::format_string<std::size_t, std::size_t> format, std::size_t a, std::size_t b) {
    if (!out.fault.empty()) out.fault += "; ";
    fmt::format_to(std::back_inserter(out.fault), format, a, b);
}

// Where the list stands in its cycle: ODTs come in order from 0 to the last.
// Until the list's first ODT 0 its packets count into no cycle; a cycle that
// misses an ODT counts as incomplete once.
void FollowCycle(List& list, std::uint16_t odt, DaqFields& out) {
    const std::uint16_t cycle = list.cycleOdts;
    if (cycle == 0) return;
    if (!list.inCycle) {
        if (odt != 0) return;
        list.inCycle = true;
        list.nextOdt = 0;
        list.cycleBroken = false;
    }
    if (odt != list.nextOdt) {
        AddFault(out, "expected ODT {}, got ODT {}", list.nextOdt, odt);
        if (!list.cycleBroken) out.cycleIncomplete = true;
        list.cycleBroken = odt != 0;
    }
    if (odt == 0) out.cycleStart = true;
    list.nextOdt = static_cast<std::uint16_t>(odt + 1);
    if (list.nextOdt >= cycle) {
        if (!list.cycleBroken) out.cycleComplete = true;
        list.nextOdt = 0;
        list.cycleBroken = false;
    }
}

// A step of the counter is taken modulo its range: more than half of it is
// a step back, anything else a step forward (through a wrap, maybe).
void FollowTimestamp(List& list, std::uint32_t timestamp, std::uint8_t size, DaqFields& out) {
    const std::uint64_t range = std::uint64_t{1} << (8 * size);
    if (list.lastTimestamp) {
        const std::uint64_t step = (timestamp - *list.lastTimestamp) & (range - 1);
        if (step > range / 2) {
            const std::uint64_t back = range - step;
            if (!out.fault.empty()) out.fault += "; ";
            fmt::format_to(std::back_inserter(out.fault), "timestamp went back {} ticks", back);
            list.ecuTicks -= static_cast<std::int64_t>(back);
        } else {
            list.ecuTicks += static_cast<std::int64_t>(step);
        }
    } else {
        list.ecuTicks = timestamp;
    }
    list.lastTimestamp = timestamp;
    out.ecuTicks = list.ecuTicks;
}

// The entries of the ODT from `offset` on, one signal each, in order.
std::size_t DecodeEntries(Bytes packet, std::size_t offset, const Layout& layout, const Odt& odt,
                          const ByteOrder* order, DaqFields& out) {
    out.hasSignals = true;
    for (std::uint32_t i = 0; i < odt.entryCount; ++i) {
        const Entry& entry = layout.EntryAt(odt, i);
        if (!entry.written) continue;
        Signal& signal = out.AddSignal();
        signal.address = entry.address;
        signal.extension = entry.extension;
        signal.size = entry.size;
        if (entry.bit != kNoBit) signal.bit = entry.bit;
        if (offset + entry.size <= packet.size) {
            signal.rawOffset = static_cast<std::uint32_t>(offset);
            signal.rawLength = entry.size;
            if (entry.size >= 1 && entry.size <= 8) {
                const std::uint64_t value =
                    packet.Unsigned(offset, entry.size, entry.size == 1 ? ByteOrder::Intel : *order);
                signal.value = SignalValue::Unsigned(entry.bit != kNoBit ? (value >> (entry.bit & 63)) & 1 : value);
            }
        }
        offset += entry.size;
    }
    return offset;
}

bool NeedsByteOrder(const Layout& layout, const Odt& odt) {
    for (std::uint32_t i = 0; i < odt.entryCount; ++i) {
        const Entry& entry = layout.EntryAt(odt, i);
        if (entry.written && entry.size > 1) return true;
    }
    return false;
}

void NoteAssumedFirstPid(List& list, std::uint16_t number, std::uint8_t pid, std::uint8_t odt, Notes& notes) {
    if (list.assumedFirstPidNoted) return;
    list.assumedFirstPidNoted = true;
    notes.Add(fmt::format("DAQ: assuming the first PID of DAQ list {} is {}; the capture did not say "
                          "(START_STOP_DAQ_LIST)",
                          number, pid - odt));
}

}  // namespace

void DecodeXcpPacket(Bytes packet, bool stim, Layout& xcp, Assumptions& assume, DaqFields& out) {
    if (!xcp.Knows(stim)) {
        out.AddFault("layout unknown");
        return;
    }
    std::optional<ByteOrder> order;
    const auto byteOrder = [&] {
        if (!order) order = assume.XcpByteOrder(xcp);
        return *order;
    };
    const bool overloadInPid = xcp.overload == OverloadIndication::InPid;
    const std::uint8_t odtMask = overloadInPid ? 0x7F : 0xFF;

    List* list = nullptr;
    std::uint16_t number = 0;
    std::uint16_t odtNumber = 0;
    std::size_t offset = 0;
    bool overload = false;
    const Layout::PidOffLists pidOff = xcp.PidOff(stim);
    if (pidOff.running > 1) {
        out.AddFault("layout unknown");
        return;
    }
    if (pidOff.running == 1) {
        // No identification field: the packet is the next ODT of the one list.
        number = pidOff.first;
        list = &xcp.lists[number];
        if (list->odtCount == 0) {
            out.AddFault("layout unknown");
            return;
        }
        odtNumber = list->inCycle && list->nextOdt < list->odtCount ? list->nextOdt : 0;
    } else {
        const IdField id = assume.Id(xcp);
        offset = IdFieldBytes(id);
        overload = overloadInPid && (packet[0] & 0x80) != 0;
        if (id == IdField::Absolute) {
            const std::optional<Layout::PidTarget> target = xcp.FindPid(stim, packet[0] & odtMask);
            if (target) {
                number = target->list;
                odtNumber = target->odt;
                list = &xcp.lists[number];
                if (target->assumed) NoteAssumedFirstPid(*list, number, packet[0] & odtMask, target->odt, assume.notes());
            }
        } else if (packet.size >= offset) {
            odtNumber = packet[0] & odtMask;
            number = id == IdField::RelativeByte    ? packet[1]
                     : id == IdField::RelativeWord ? packet.Word(1, byteOrder())
                                                   : packet.Word(2, byteOrder());
            list = xcp.FindList(number);
            if (list != nullptr && (list->stim != stim || odtNumber >= list->odtCount)) list = nullptr;
        }
        if (list == nullptr) {
            out.AddFault("unknown PID");
            if (overload) out.AddFault("overload");
            return;
        }
    }

    Odt& odt = *xcp.FindOdt(*list, odtNumber);
    out.list = number;
    out.odt = odtNumber;
    out.listId = ListId{false, stim, number};
    if (list->dtoCounter) ++offset;
    offset = Aligned(offset, xcp.granularity);
    std::optional<std::uint32_t> timestamp;
    std::uint8_t timestampSize = 0;
    Assumptions::Timestamp clock{};
    // A fixed timestamp is the slave's: its DAQ, not the master's STIM.
    if (odtNumber == 0 && (list->timestamped || (!stim && xcp.resolutionKnown && xcp.timestampFixed))) {
        clock = assume.TimestampOf(xcp);
        timestampSize = clock.size;
        if (timestampSize > 0 && offset + timestampSize <= packet.size) {
            timestamp = static_cast<std::uint32_t>(
                packet.Unsigned(offset, timestampSize, timestampSize == 1 ? ByteOrder::Intel : byteOrder()));
        }
        offset += timestampSize;
    }
    if (NeedsByteOrder(xcp, odt)) byteOrder();
    const ByteOrder entryOrder = order.value_or(ByteOrder::Intel);
    const std::size_t needed = DecodeEntries(packet, offset, xcp, odt, &entryOrder, out);

    if (overload) {
        out.AddFault("overload");
        out.overload = true;
    }
    if (packet.size < needed) AddFault(out, "shorter than its ODT ({} of {} bytes)", packet.size, needed);
    if (packet.size > LongestFitting(needed)) AddFault(out, "longer than its ODT ({} of {} bytes)", packet.size, needed);
    // In the cycle whose ODT 0 came last: the ODT due next.
    const bool cycleOfLastOdt0 = odtNumber == 0 || (list->inCycle && list->nextOdt == odtNumber);
    FollowCycle(*list, odtNumber, out);
    if (timestamp) {
        out.timestamp = *timestamp;
        FollowTimestamp(*list, *timestamp, timestampSize, out);
        if (clock.unit) {
            out.timeSeconds = TimestampSeconds(std::uint64_t{*timestamp}, clock.ticks, *clock.unit);
            out.ecuSeconds = TimestampSeconds(*out.ecuTicks, clock.ticks, *clock.unit);
        }
    }
    if (odtNumber == 0) {
        list->cycleTimestamp = timestamp;
        list->cycleSeconds = out.timeSeconds;
    }
    if (cycleOfLastOdt0) {
        out.cycleTimestamp = list->cycleTimestamp;
        out.cycleSeconds = list->cycleSeconds;
    }
}

void DecodeCcpPacket(Bytes packet, Layout& ccp, Assumptions& assume, DaqFields& out) {
    if (!ccp.Knows(false)) {
        out.AddFault("layout unknown");
        return;
    }
    const std::optional<Layout::PidTarget> target = ccp.FindPid(false, packet[0]);
    if (!target) {
        out.AddFault("unknown PID");
        return;
    }
    List& list = ccp.lists[target->list];
    Odt& odt = *ccp.FindOdt(list, target->odt);
    out.list = target->list;
    out.odt = target->odt;
    out.listId = ListId{true, false, target->list};
    const ByteOrder order = NeedsByteOrder(ccp, odt) ? assume.CcpByteOrder() : ByteOrder::Intel;
    const std::size_t needed = DecodeEntries(packet, 1, ccp, odt, &order, out);
    // A DTO is 8 bytes, padded: never too long.
    if (packet.size < needed) AddFault(out, "shorter than its ODT ({} of {} bytes)", packet.size, needed);
    FollowCycle(list, target->odt, out);
}

}  // namespace tamsel::tools::daq

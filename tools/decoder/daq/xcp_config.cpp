// The XCP commands that configure DAQ, with the answers that accept them.
// Bytes count from the command code, or the answer's 0xFF, at 0; WORD and
// DWORD parameters are in the slave's byte order.
#include <fmt/format.h>

#include "decoder/daq/daq_config.h"
#include "decoder/protocol_names.h"

namespace tamsel::tools::daq {
namespace {

constexpr std::uint8_t kConnect = 0xFF, kGetDaqProcessorInfo = 0xDA, kGetDaqResolutionInfo = 0xD9,
                       kFreeDaq = 0xD6, kAllocDaq = 0xD5, kAllocOdt = 0xD4, kAllocOdtEntry = 0xD3,
                       kClearDaqList = 0xE3, kSetDaqPtr = 0xE2, kWriteDaq = 0xE1, kWriteDaqMultiple = 0xC7,
                       kSetDaqListMode = 0xE0, kStartStopDaqList = 0xDE, kStartStopSynch = 0xDD;

class XcpFollower {
public:
    XcpFollower(Bytes command, Bytes answer, Layout& xcp, Assumptions& assume, Notes& notes)
        : c_(command), a_(answer), xcp_(xcp), assume_(assume), notes_(notes) {}

    void Follow() {
        switch (c_[0]) {
            case kConnect: return Connect();
            case kGetDaqProcessorInfo: return ProcessorInfo();
            case kGetDaqResolutionInfo: return ResolutionInfo();
            case kFreeDaq:
                xcp_.FreeAll();
                xcp_.pointer.valid = false;
                return;
            case kAllocDaq: return AllocDaq();
            case kAllocOdt: return AllocOdt();
            case kAllocOdtEntry: return AllocOdtEntry();
            case kClearDaqList: return ClearDaqList();
            case kSetDaqPtr: return SetDaqPtr();
            case kWriteDaq:
                if (CommandShort(8)) return;
                return Write(c_[1], c_[2], c_[3], c_.Dword(4, Order()), "WRITE_DAQ");
            case kWriteDaqMultiple: return WriteMultiple();
            case kSetDaqListMode: return SetDaqListMode();
            case kStartStopDaqList: return StartStopDaqList();
            case kStartStopSynch: return StartStopSynch();
            default: return;
        }
    }

private:
    const char* Name() const { return XcpCommandName(c_[0]); }
    ByteOrder Order() { return assume_.XcpByteOrder(xcp_); }

    bool CommandShort(std::size_t need) {
        if (c_.size >= need) return false;
        notes_.Command(fmt::format("DAQ: {} of {} bytes, fewer than its {}: ignored", Name(), c_.size, need));
        return true;
    }
    bool AnswerShort(std::size_t need) {
        if (a_.size >= need) return false;
        notes_.Command(fmt::format("DAQ: the answer to {} has {} bytes, fewer than its {}: ignored", Name(),
                                   a_.size, need));
        return true;
    }
    List* ListOf(std::uint32_t number) {
        List* list = xcp_.FindList(number);
        if (list == nullptr) {
            notes_.Command(fmt::format("DAQ: {} for DAQ list {}, which is not allocated: ignored", Name(), number));
        }
        return list;
    }

    void Connect() {
        if (AnswerShort(6)) return;
        const std::uint8_t commModeBasic = a_[2];
        xcp_.byteOrder = (commModeBasic & 0x01) != 0 ? ByteOrder::Motorola : ByteOrder::Intel;
        const int granularity = (commModeBasic >> 1) & 0x03;
        if (granularity == 3) {
            notes_.Command("DAQ: CONNECT gives the reserved address granularity 3: taken as a byte");
        }
        xcp_.granularity = granularity == 3 ? 1 : static_cast<std::uint8_t>(1u << granularity);
        xcp_.maxDto = a_.Word(4, *xcp_.byteOrder);
    }

    void ProcessorInfo() {
        if (AnswerShort(8)) return;
        const int overload = a_[1] >> 6;
        xcp_.overload = overload == 0 ? OverloadIndication::None
                        : overload == 2 ? OverloadIndication::ByEvent
                                        : OverloadIndication::InPid;
        xcp_.minDaq = a_[6];
        xcp_.idField = static_cast<IdField>(a_[7] >> 6);
        xcp_.Changed();
    }

    void ResolutionInfo() {
        if (AnswerShort(8)) return;
        const std::uint8_t mode = a_[5];
        const std::uint8_t size = mode & 0x07;
        if (size != 0 && size != 1 && size != 2 && size != 4) {
            notes_.Command(fmt::format("DAQ: GET_DAQ_RESOLUTION_INFO gives a timestamp of {} bytes, not 0, 1, 2 "
                                       "or 4: ignored",
                                       size));
            return;
        }
        const std::uint8_t unit = mode >> 4;
        if (unit > kLastTimestampUnit) {
            notes_.Command(fmt::format("DAQ: GET_DAQ_RESOLUTION_INFO gives the unknown timestamp unit {}: "
                                       "timestamps have no unit",
                                       unit));
        }
        xcp_.resolutionKnown = true;
        xcp_.timestampSize = size;
        xcp_.timestampFixed = (mode & 0x08) != 0;
        xcp_.timestampUnit = unit <= kLastTimestampUnit ? std::optional<TimestampUnit>(unit) : std::nullopt;
        xcp_.timestampTicks = a_.Word(6, Order());
    }

    void AllocDaq() {
        if (CommandShort(4)) return;
        const std::uint32_t count = c_.Word(2, Order());
        xcp_.pointer.valid = false;
        if (!xcp_.AllocateLists(xcp_.minDaq, count)) {
            notes_.Command(fmt::format("DAQ: ALLOC_DAQ of {} lists from list {} on would pass list 65535: ignored",
                                       count, xcp_.minDaq));
        }
    }

    void AllocOdt() {
        if (CommandShort(5)) return;
        const std::uint32_t number = c_.Word(2, Order());
        List* list = ListOf(number);
        if (list == nullptr) return;
        xcp_.pointer.valid = false;
        if (!xcp_.AllocateOdts(*list, c_[4])) {
            notes_.Once(notes_.odtBoundReached, "DAQ: more than 1048576 ODTs configured: the rest are not followed");
        }
    }

    void AllocOdtEntry() {
        if (CommandShort(6)) return;
        const std::uint32_t number = c_.Word(2, Order());
        List* list = ListOf(number);
        if (list == nullptr) return;
        if (xcp_.FindOdt(*list, c_[4]) == nullptr) {
            notes_.Command(fmt::format("DAQ: ALLOC_ODT_ENTRY for ODT {} of DAQ list {}, which is not allocated: "
                                       "ignored",
                                       c_[4], number));
            return;
        }
        xcp_.pointer.valid = false;
        if (!xcp_.AllocateEntries(*list, c_[4], c_[5])) {
            notes_.Once(notes_.entryBoundReached,
                        "DAQ: more than 1048576 ODT entries configured: the rest are not followed");
        }
    }

    void ClearDaqList() {
        if (CommandShort(4)) return;
        List* list = ListOf(c_.Word(2, Order()));
        if (list == nullptr) return;
        for (std::uint32_t o = 0; o < list->odtCount; ++o) {
            Odt& odt = *xcp_.FindOdt(*list, o);
            for (std::uint32_t e = 0; e < odt.entryCount; ++e) xcp_.EntryAt(odt, e).written = false;
            odt.dataBytes = 0;
        }
        list->inCycle = false;
        list->nextOdt = 0;
    }

    void SetDaqPtr() {
        if (CommandShort(6)) return;
        const std::uint32_t number = c_.Word(2, Order());
        xcp_.pointer.valid = false;
        List* list = xcp_.FindList(number);
        Odt* odt = list != nullptr ? xcp_.FindOdt(*list, c_[4]) : nullptr;
        if (odt == nullptr || c_[5] >= odt->entryCount) {
            notes_.Command(fmt::format("DAQ: SET_DAQ_PTR to entry {} of ODT {} of DAQ list {}, which is not "
                                       "allocated: ignored",
                                       c_[5], c_[4], number));
            return;
        }
        xcp_.pointer = Layout::Pointer{true, static_cast<std::uint16_t>(number), c_[4], c_[5]};
    }

    void WriteMultiple() {
        if (CommandShort(2)) return;
        const std::size_t count = c_[1];
        const std::size_t whole = (c_.size - 2) / 8;
        if (whole < count) {
            notes_.Command(fmt::format("DAQ: WRITE_DAQ_MULTIPLE of {} bytes holds {} of its {} elements: the rest "
                                       "are ignored",
                                       c_.size, whole, count));
        }
        for (std::size_t i = 0; i < count && i < whole; ++i) {
            const std::size_t at = 2 + 8 * i;
            Write(c_[at], c_[at + 1], c_[at + 6], c_.Dword(at + 2, Order()), "WRITE_DAQ_MULTIPLE");
        }
    }

    // One entry at the pointer; the pointer moves on to the next entry of the ODT.
    void Write(std::uint8_t bit, std::uint8_t size, std::uint8_t extension, std::uint32_t address, const char* name) {
        Layout::Pointer& at = xcp_.pointer;
        if (!at.valid) {
            notes_.Command(fmt::format("DAQ: {} with no entry to write to (no SET_DAQ_PTR before it): ignored", name));
            return;
        }
        List& list = xcp_.lists[at.list];
        Odt& odt = *xcp_.FindOdt(list, at.odt);
        if (at.entry >= odt.entryCount) {
            notes_.Command(fmt::format("DAQ: {} past the last entry of ODT {} of DAQ list {}: ignored", name, at.odt,
                                       at.list));
            return;
        }
        Entry& entry = xcp_.EntryAt(odt, at.entry);
        entry.address = address;
        entry.extension = extension;
        entry.bit = bit;
        entry.size = static_cast<std::uint16_t>(size * xcp_.granularity);
        entry.written = true;
        ++at.entry;
        xcp_.Resize(odt);
        CheckFits(list, at.list, at.odt);
    }

    void SetDaqListMode() {
        if (CommandShort(4)) return;
        const std::uint32_t number = c_.Word(2, Order());
        List* list = ListOf(number);
        if (list == nullptr) return;
        const std::uint8_t mode = c_[1];
        list->stim = (mode & 0x02) != 0;
        list->dtoCounter = (mode & 0x08) != 0;
        list->timestamped = (mode & 0x10) != 0;
        list->pidOff = (mode & 0x20) != 0;
        xcp_.Count();
        xcp_.Changed();
        if (list->odtCount > 0) CheckFits(*list, number, 0);
    }

    void StartStopDaqList() {
        if (CommandShort(4)) return;
        const std::uint32_t number = c_.Word(2, Order());
        List* list = ListOf(number);
        if (list == nullptr) return;
        const std::uint8_t mode = c_[1];
        if (mode > 2) {
            notes_.Command(fmt::format("DAQ: START_STOP_DAQ_LIST with the unknown mode {}: ignored", mode));
            return;
        }
        if (mode == 0) list->running = false;
        if (mode == 1) list->running = true;
        if (mode == 2) list->selected = true;
        if (mode != 0 && a_.size >= 2) list->firstPid = a_[1];
        xcp_.Changed();
    }

    void StartStopSynch() {
        if (CommandShort(2)) return;
        const std::uint8_t mode = c_[1];
        for (List& list : xcp_.lists) {
            if (mode == 0) list.running = false;
            if (mode == 1 && list.selected) list.running = true;
            if (mode == 2 && list.selected) list.running = false;
            if (mode == 0 || mode == 1 || mode == 2) list.selected = false;
        }
        xcp_.Changed();
    }

    // An ODT that cannot travel in one DTO is noted once.
    void CheckFits(List& list, std::uint32_t number, std::uint32_t odtNumber) {
        if (!xcp_.maxDto) return;
        Odt& odt = *xcp_.FindOdt(list, odtNumber);
        if (odt.tooLongNoted) return;
        const IdField id = xcp_.idField.value_or(IdField::Absolute);
        std::size_t bytes = list.pidOff ? 0 : IdFieldBytes(id);
        if (list.dtoCounter) ++bytes;
        bytes = Aligned(bytes, xcp_.granularity);
        if (odtNumber == 0 && (list.timestamped || (!list.stim && xcp_.timestampFixed))) {
            bytes += xcp_.resolutionKnown ? xcp_.timestampSize : 4;
        }
        bytes += odt.dataBytes;
        if (bytes <= *xcp_.maxDto) return;
        odt.tooLongNoted = true;
        notes_.Command(fmt::format("DAQ: ODT {} of DAQ list {} needs {} bytes, more than MAX_DTO {}", odtNumber,
                                   number, bytes, *xcp_.maxDto));
    }

    Bytes c_;
    Bytes a_;
    Layout& xcp_;
    Assumptions& assume_;
    Notes& notes_;
};

}  // namespace

bool IsFollowedXcpCommand(std::uint8_t code) {
    switch (code) {
        case kConnect:
        case kGetDaqProcessorInfo:
        case kGetDaqResolutionInfo:
        case kFreeDaq:
        case kAllocDaq:
        case kAllocOdt:
        case kAllocOdtEntry:
        case kClearDaqList:
        case kSetDaqPtr:
        case kWriteDaq:
        case kWriteDaqMultiple:
        case kSetDaqListMode:
        case kStartStopDaqList:
        case kStartStopSynch: return true;
        default: return false;
    }
}

void FollowXcpCommand(Bytes command, Bytes answer, Layout& xcp, Assumptions& assume, Notes& notes) {
    if (command.size == 0) return;
    XcpFollower(command, answer, xcp, assume, notes).Follow();
}

}  // namespace tamsel::tools::daq

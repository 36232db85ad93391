// The CCP commands that configure DAQ, with the command return messages that
// acknowledge them. Bytes count from the command code at 0 (then the
// counter); the parameters come most significant byte first.
#include <fmt/format.h>

#include "decoder/daq/daq_config.h"

namespace tamsel::tools::daq {
namespace {

constexpr std::uint8_t kStartStop = 0x06, kStartStopAll = 0x08, kGetDaqSize = 0x14, kSetDaqPtr = 0x15,
                       kWriteDaq = 0x16;
// A DTO is the PID and 7 bytes of data: an ODT has at most 7 elements.
constexpr std::uint16_t kElementsPerOdt = 7;
constexpr std::size_t kDtoBytes = 8;

class CcpFollower {
public:
    CcpFollower(Bytes command, Bytes answer, Layout& ccp, Notes& notes)
        : c_(command), a_(answer), ccp_(ccp), notes_(notes) {}

    void Follow() {
        switch (c_[0]) {
            case kGetDaqSize: return GetDaqSize();
            case kSetDaqPtr: return SetDaqPtr();
            case kWriteDaq: return WriteDaq();
            case kStartStop: return StartStop();
            case kStartStopAll: return StartStopAll();
            default: return;
        }
    }

private:
    List* ListOf(std::uint32_t number, const char* name) {
        List* list = ccp_.FindList(number);
        if (list == nullptr) {
            notes_.Command(fmt::format("DAQ: CCP {} for DAQ list {}, which GET_DAQ_SIZE did not give: ignored", name,
                                       number));
        }
        return list;
    }

    // The list is emptied and has as many ODTs as the slave says it holds,
    // each with room for its elements; the answer gives its first PID.
    void GetDaqSize() {
        if (a_.size < 5) {
            notes_.Command(fmt::format("DAQ: the answer to CCP GET_DAQ_SIZE has {} bytes, fewer than its 5: ignored",
                                       a_.size));
            return;
        }
        const std::uint8_t number = c_[2];
        List& list = ccp_.AddList(number);
        list.firstPid = a_[4];
        list.lastOdt.reset();
        list.running = false;
        list.lastTimestamp.reset();
        ccp_.pointer.valid = false;
        if (!ccp_.AllocateOdts(list, a_[3])) {
            notes_.Once(notes_.odtBoundReached, "DAQ: more than 1048576 ODTs configured: the rest are not followed");
            return;
        }
        list.cycleOdts = 0;  // until elements are written or START_STOP names the last ODT
        for (std::uint32_t odt = 0; odt < list.odtCount; ++odt) {
            if (!ccp_.AllocateEntries(list, odt, kElementsPerOdt)) {
                notes_.Once(notes_.entryBoundReached,
                            "DAQ: more than 1048576 ODT entries configured: the rest are not followed");
                return;
            }
        }
    }

    void SetDaqPtr() {
        const std::uint8_t number = c_[2], odtNumber = c_[3], element = c_[4];
        ccp_.pointer.valid = false;
        List* list = ccp_.FindList(number);
        Odt* odt = list != nullptr ? ccp_.FindOdt(*list, odtNumber) : nullptr;
        if (odt == nullptr || element >= odt->entryCount) {
            notes_.Command(fmt::format("DAQ: CCP SET_DAQ_PTR to element {} of ODT {} of DAQ list {}, which the "
                                       "list does not have: ignored",
                                       element, odtNumber, number));
            return;
        }
        ccp_.pointer = Layout::Pointer{true, number, odtNumber, element};
    }

    // The element at the pointer; CCP's pointer stays where it is.
    void WriteDaq() {
        const Layout::Pointer& at = ccp_.pointer;
        if (!at.valid) {
            notes_.Command("DAQ: CCP WRITE_DAQ with no element to write to (no SET_DAQ_PTR before it): ignored");
            return;
        }
        const std::uint8_t size = c_[2];
        if (size != 1 && size != 2 && size != 4) {
            notes_.Command(fmt::format("DAQ: CCP WRITE_DAQ of an element of {} bytes, not 1, 2 or 4: ignored", size));
            return;
        }
        List& list = ccp_.lists[at.list];
        Odt& odt = *ccp_.FindOdt(list, at.odt);
        Entry& entry = ccp_.EntryAt(odt, at.entry);
        entry.size = size;
        entry.extension = c_[3];
        entry.address = c_.Dword(4, ByteOrder::Motorola);
        entry.bit = kNoBit;
        entry.written = true;
        ccp_.Resize(odt);
        if (!list.lastOdt && at.odt >= list.cycleOdts) list.cycleOdts = static_cast<std::uint16_t>(at.odt + 1);
        if (1 + odt.dataBytes > kDtoBytes && !odt.tooLongNoted) {
            odt.tooLongNoted = true;
            notes_.Command(fmt::format("DAQ: ODT {} of CCP DAQ list {} needs {} bytes, more than a DTO's {}", at.odt,
                                       at.list, 1 + odt.dataBytes, kDtoBytes));
        }
    }

    void StartStop() {
        const std::uint8_t mode = c_[2], number = c_[3], last = c_[4];
        List* list = ListOf(number, "START_STOP");
        if (list == nullptr) return;
        if (mode > 2) {
            notes_.Command(fmt::format("DAQ: CCP START_STOP with the unknown mode {}: ignored", mode));
            return;
        }
        if (mode == 0) {
            list->running = false;
            return;
        }
        if (last >= list->odtCount) {
            notes_.Command(fmt::format("DAQ: CCP START_STOP of DAQ list {} up to ODT {}, which the list does not "
                                       "have: its ODTs up to {} are taken",
                                       number, last, list->odtCount - 1));
        }
        list->lastOdt = last;
        list->cycleOdts = std::min<std::uint16_t>(static_cast<std::uint16_t>(last + 1), list->odtCount);
        list->running = mode == 1;
    }

    void StartStopAll() {
        const std::uint8_t mode = c_[2];
        for (List& list : ccp_.lists) {
            if (mode == 0) list.running = false;
            if (mode == 1 && list.lastOdt) list.running = true;
        }
    }

    Bytes c_;
    Bytes a_;
    Layout& ccp_;
    Notes& notes_;
};

}  // namespace

bool IsFollowedCcpCommand(std::uint8_t code) {
    return code == kGetDaqSize || code == kSetDaqPtr || code == kWriteDaq || code == kStartStop ||
           code == kStartStopAll;
}

void FollowCcpCommand(Bytes command, Bytes answer, Layout& ccp, Notes& notes) {
    if (command.size == 0) return;
    CcpFollower(command, answer, ccp, notes).Follow();
}

}  // namespace tamsel::tools::daq

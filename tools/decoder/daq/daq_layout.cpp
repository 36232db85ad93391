#include "decoder/daq/daq_layout.h"

namespace tamsel::tools::daq {

void Layout::FreeAll() {
    lists.clear();
    odts_.clear();
    entries_.clear();
    liveOdts_ = liveEntries_ = 0;
    daqLists_ = stimLists_ = 0;
    Changed();
}

bool Layout::AllocateLists(std::uint32_t first, std::uint32_t count) {
    FreeAll();
    if (first + count > 0x10000) return false;
    lists.assign(first + count, List{});
    for (std::uint32_t i = first; i < first + count; ++i) lists[i].allocated = true;
    return true;
}

bool Layout::AllocateOdts(List& list, std::uint16_t count) {
    std::size_t freedEntries = 0;
    for (std::uint32_t i = 0; i < list.odtCount; ++i) freedEntries += odts_[list.firstOdt + i].entryCount;
    if (liveOdts_ - list.odtCount + count > kMostOdts) return false;
    liveOdts_ -= list.odtCount;
    liveEntries_ -= freedEntries;
    list.odtCount = 0;
    if (odts_.size() + count > 2 * liveOdts_ + 4096) Compact();
    list.firstOdt = static_cast<std::uint32_t>(odts_.size());
    list.odtCount = count;
    list.cycleOdts = count;
    odts_.resize(odts_.size() + count);
    liveOdts_ += count;
    list.inCycle = false;
    list.nextOdt = 0;
    list.cycleBroken = false;
    Count();
    Changed();
    return true;
}

List& Layout::AddList(std::uint16_t number) {
    if (lists.size() <= number) lists.resize(number + std::size_t{1});
    List& list = lists[number];
    list.allocated = true;
    return list;
}

bool Layout::AllocateEntries(List& list, std::uint32_t odtNumber, std::uint16_t count) {
    Odt* odt = FindOdt(list, odtNumber);
    if (odt == nullptr) return false;
    if (liveEntries_ - odt->entryCount + count > kMostEntries) return false;
    liveEntries_ -= odt->entryCount;
    odt->entryCount = 0;
    if (entries_.size() + count > 2 * liveEntries_ + 4096) {
        Compact();
        odt = FindOdt(list, odtNumber);
    }
    odt->firstEntry = static_cast<std::uint32_t>(entries_.size());
    odt->entryCount = count;
    odt->dataBytes = 0;
    odt->tooLongNoted = false;
    entries_.resize(entries_.size() + count);
    liveEntries_ += count;
    return true;
}

void Layout::Resize(Odt& odt) {
    std::uint32_t bytes = 0;
    for (std::uint32_t i = 0; i < odt.entryCount; ++i) {
        const Entry& entry = entries_[odt.firstEntry + i];
        if (entry.written) bytes += entry.size;
    }
    odt.dataBytes = bytes;
}

void Layout::Count() {
    daqLists_ = stimLists_ = 0;
    for (const List& list : lists) {
        if (!list.allocated || list.odtCount == 0) continue;
        ++(list.stim ? stimLists_ : daqLists_);
    }
}

// Keeps the ODTs and entries of the lists as they are, and drops what lists
// that were allocated again left behind.
void Layout::Compact() {
    std::vector<Odt> odts;
    std::vector<Entry> entries;
    odts.reserve(liveOdts_);
    entries.reserve(liveEntries_);
    for (List& list : lists) {
        const std::uint32_t first = static_cast<std::uint32_t>(odts.size());
        for (std::uint32_t i = 0; i < list.odtCount; ++i) {
            Odt odt = odts_[list.firstOdt + i];
            const std::uint32_t firstEntry = static_cast<std::uint32_t>(entries.size());
            entries.insert(entries.end(), entries_.begin() + odt.firstEntry,
                           entries_.begin() + odt.firstEntry + odt.entryCount);
            odt.firstEntry = firstEntry;
            odts.push_back(odt);
        }
        list.firstOdt = first;
    }
    odts_ = std::move(odts);
    entries_ = std::move(entries);
}

std::optional<Layout::PidTarget> Layout::FindPid(bool stim, std::uint8_t pid) {
    if (pidTableStale_) BuildPidTable();
    const PidSlot& slot = pidTable_[stim ? 1 : 0][pid];
    if (!slot.used) return std::nullopt;
    return slot.target;
}

// With absolute ODT numbers a PID names the list whose first PID is at most
// the PID and whose first PID plus its ODT count is above it. A list whose
// first PID the capture did not give is numbered after the lists before it.
void Layout::BuildPidTable() {
    pidTableStale_ = false;
    for (auto& table : pidTable_) table.fill(PidSlot{});
    pidOff_ = {};
    std::uint32_t assumedFirst = 0;
    for (std::size_t number = 0; number < lists.size(); ++number) {
        const List& list = lists[number];
        const bool assumed = !list.firstPid;
        const std::uint32_t first = assumed ? assumedFirst : *list.firstPid;
        assumedFirst = first + list.odtCount;
        if (!list.allocated) continue;
        if (list.pidOff && list.running) {
            PidOffLists& off = pidOff_[list.stim ? 1 : 0];
            if (off.running++ == 0) off.first = static_cast<std::uint16_t>(number);
        }
        auto& table = pidTable_[list.stim ? 1 : 0];
        for (std::uint32_t odt = 0; odt < list.odtCount && first + odt < table.size(); ++odt) {
            PidSlot& slot = table[first + odt];
            if (slot.used) continue;  // two lists claim it: the lower one keeps it
            slot.used = true;
            slot.target = PidTarget{static_cast<std::uint16_t>(number), static_cast<std::uint8_t>(odt), assumed};
        }
    }
}

}  // namespace tamsel::tools::daq

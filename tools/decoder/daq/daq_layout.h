// The DAQ layout of one protocol (XCP or CCP) as the decoder has followed it
// from the capture: the slave's settings that the answers gave, and its DAQ
// lists, their ODTs and their entries, with what the loss checks keep per
// list. Memory is bounded whatever the capture holds: at most kMostOdts ODTs
// and kMostEntries ODT entries are followed, and lists are numbered by a WORD.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "decoder/daq/daq_settings.h"

namespace tamsel::tools::daq {

inline constexpr std::size_t kMostEntries = std::size_t{1} << 20;
inline constexpr std::size_t kMostOdts = std::size_t{1} << 20;
inline constexpr std::uint8_t kNoBit = 0xFF;

// How the slave flags an overload (GET_DAQ_PROCESSOR_INFO, DAQ_PROPERTIES bits 6-7).
enum class OverloadIndication : std::uint8_t { None, InPid, ByEvent };

struct Entry {
    std::uint32_t address = 0;
    std::uint8_t extension = 0;
    std::uint8_t bit = kNoBit;
    std::uint16_t size = 0;  // bytes
    bool written = false;
};

struct Odt {
    std::uint32_t firstEntry = 0;
    std::uint16_t entryCount = 0;
    std::uint32_t dataBytes = 0;  // the written entries' sizes together
    bool tooLongNoted = false;
};

struct List {
    bool allocated = false;
    std::uint32_t firstOdt = 0;
    std::uint16_t odtCount = 0;
    bool stim = false;
    bool timestamped = false;
    bool pidOff = false;
    bool dtoCounter = false;
    bool running = false;
    bool selected = false;
    std::optional<std::uint8_t> firstPid;
    std::optional<std::uint8_t> lastOdt;  // CCP: the last ODT START_STOP sends
    std::uint16_t cycleOdts = 0;          // the ODTs of one cycle
    bool assumedFirstPidNoted = false;

    // The loss checks: where the list stands in its cycle of ODTs, and its
    // last timestamp.
    bool inCycle = false;        // an ODT 0 was seen
    std::uint16_t nextOdt = 0;   // the ODT due next
    bool cycleBroken = false;    // the cycle under way already counted incomplete
    std::optional<std::uint32_t> lastTimestamp;
    std::int64_t ecuTicks = 0;   // the timestamp counted on across wraps
    // The timestamp of the cycle under way (of its ODT 0).
    std::optional<std::uint32_t> cycleTimestamp;
    std::optional<double> cycleSeconds;
};

// Bytes of an identification field: the PID, or the ODT and the list as a
// byte, a word, or a fill byte and a word.
inline std::size_t IdFieldBytes(IdField field) {
    switch (field) {
        case IdField::Absolute: return 1;
        case IdField::RelativeByte: return 2;
        case IdField::RelativeWord: return 3;
        case IdField::RelativeAligned: return 4;
    }
    return 1;
}

// `bytes` rounded up to a multiple of the address granularity.
inline std::size_t Aligned(std::size_t bytes, std::size_t granularity) {
    return granularity <= 1 ? bytes : (bytes + granularity - 1) / granularity * granularity;
}

class Layout {
public:
    // What CONNECT and the DAQ information commands gave (XCP).
    std::optional<ByteOrder> byteOrder;
    std::uint8_t granularity = 1;  // bytes of one address unit: 1, 2 or 4
    std::optional<std::uint16_t> maxDto;
    std::optional<IdField> idField;
    OverloadIndication overload = OverloadIndication::None;
    std::uint16_t minDaq = 0;
    bool resolutionKnown = false;
    std::uint8_t timestampSize = 0;
    bool timestampFixed = false;
    std::optional<TimestampUnit> timestampUnit;
    std::uint16_t timestampTicks = 1;

    // Every list, indexed by its number (allocated or not).
    std::vector<List> lists;

    // Where the next WRITE_DAQ writes (SET_DAQ_PTR).
    struct Pointer {
        bool valid = false;
        std::uint16_t list = 0;
        std::uint8_t odt = 0;
        std::uint16_t entry = 0;
    };
    Pointer pointer;

    void FreeAll();
    // False when it would follow more than kMostOdts or kMostEntries; then
    // nothing changed.
    bool AllocateLists(std::uint32_t first, std::uint32_t count);
    bool AllocateOdts(List& list, std::uint16_t count);
    // A list of its own number, added without touching the others (CCP).
    List& AddList(std::uint16_t number);
    bool AllocateEntries(List& list, std::uint32_t odt, std::uint16_t count);

    List* FindList(std::uint32_t number) {
        return number < lists.size() && lists[number].allocated ? &lists[number] : nullptr;
    }
    Odt* FindOdt(List& list, std::uint32_t odt) {
        return odt < list.odtCount ? &odts_[list.firstOdt + odt] : nullptr;
    }
    Entry& EntryAt(const Odt& odt, std::uint32_t i) { return entries_[odt.firstEntry + i]; }
    const Entry& EntryAt(const Odt& odt, std::uint32_t i) const { return entries_[odt.firstEntry + i]; }
    // Recomputes odt.dataBytes after one of its entries changed.
    void Resize(Odt& odt);

    // Whether any list of this direction has ODTs: a layout is known.
    bool Knows(bool stim) const { return (stim ? stimLists_ : daqLists_) > 0; }
    void Count();  // recounts the lists of each direction (after a change of direction or ODTs)

    // The list and relative ODT that an absolute PID names among the lists
    // of one direction, by the lists' first PIDs; the PID table is rebuilt
    // after any change of the layout. `assumed` says whether the list's first
    // PID was assumed (numbered list after list) rather than given.
    struct PidTarget {
        std::uint16_t list;
        std::uint8_t odt;
        bool assumed;
    };
    std::optional<PidTarget> FindPid(bool stim, std::uint8_t pid);
    // The running lists of one direction without an identification field
    // (PID_OFF): how many, and the first.
    struct PidOffLists {
        std::size_t running = 0;
        std::uint16_t first = 0;
    };
    PidOffLists PidOff(bool stim) {
        if (pidTableStale_) BuildPidTable();
        return pidOff_[stim ? 1 : 0];
    }
    void Changed() { pidTableStale_ = true; }

    std::size_t OdtsFollowed() const { return liveOdts_; }
    std::size_t EntriesFollowed() const { return liveEntries_; }

private:
    void Compact();
    void BuildPidTable();

    std::vector<Odt> odts_;
    std::vector<Entry> entries_;
    std::size_t liveOdts_ = 0;
    std::size_t liveEntries_ = 0;
    std::size_t daqLists_ = 0;
    std::size_t stimLists_ = 0;
    bool pidTableStale_ = true;
    struct PidSlot {
        bool used = false;
        PidTarget target{};
    };
    std::array<std::array<PidSlot, 256>, 2> pidTable_{};
    std::array<PidOffLists, 2> pidOff_{};
};

}  // namespace tamsel::tools::daq

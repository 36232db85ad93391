// What the decoder finds in a DAQ or STIM packet once it knows the layout the
// master configured: the list, the ODT, the ECU's timestamp, one signal per
// ODT entry, and what is wrong with the packet. Part of every DecodedRecord;
// its storage is kept from record to record, so that decoding allocates
// nothing once warm.
//
// A signal is one value: today one per ODT entry, named by its address. An
// A2L may later name it, give it a physical value and a unit, or split one
// entry into several signals; each then has its own bytes in the packet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::tools::daq {

// A signal's value: the entry's bytes as an unsigned integer in the slave's
// byte order, a signed integer or a physical number (from an A2L), or none
// (the packet did not reach the entry, or it is longer than 8 bytes).
struct SignalValue {
    enum class Kind : std::uint8_t { None, Unsigned, Signed, Real };
    Kind kind = Kind::None;
    std::uint64_t unsignedValue = 0;
    std::int64_t signedValue = 0;
    double realValue = 0;

    static SignalValue Unsigned(std::uint64_t v) { return {Kind::Unsigned, v, 0, 0}; }
};

struct Signal {
    std::optional<std::string_view> name;  // null until an A2L names it
    std::uint32_t address = 0;
    std::uint8_t extension = 0;
    std::uint16_t size = 0;                // bytes
    std::optional<std::uint8_t> bit;       // bit offset, for a single bit
    // Its bytes in the record's payload; rawLength 0 when the packet does not
    // reach it.
    std::uint32_t rawOffset = 0;
    std::uint16_t rawLength = 0;
    SignalValue value;
    std::optional<std::string_view> unit;
    std::optional<std::string_view> text;
};

// One list of the capture, for the statistics: protocol and direction tell
// XCP DAQ, XCP STIM and CCP DAQ lists apart.
struct ListId {
    bool ccp = false;
    bool stim = false;
    std::uint16_t list = 0;

    bool operator<(const ListId& other) const {
        if (ccp != other.ccp) return !ccp;
        if (stim != other.stim) return !stim;
        return list < other.list;
    }
    bool operator==(const ListId& other) const {
        return ccp == other.ccp && stim == other.stim && list == other.list;
    }
};

struct DaqFields {
    std::optional<int> list;
    std::optional<int> odt;
    std::optional<std::uint64_t> timestamp;  // ticks, as sent
    std::optional<double> timeSeconds;       // where the unit is known
    // The timestamp of the cycle the packet belongs to: its ODT 0's, for
    // every ODT of the cycle.
    std::optional<std::uint64_t> cycleTimestamp;
    std::optional<double> cycleSeconds;
    // Whether `signals` applies (a decoded packet, even of an ODT without
    // entries), and the first signalCount of `signals` that do.
    bool hasSignals = false;
    std::size_t signalCount = 0;
    std::vector<Signal> signals;
    std::string fault;  // empty: none

    // For the statistics. A packet of a list: whether it began a cycle (its
    // ODT 0), ended one whole, or found its cycle incomplete; its timestamp
    // counted on across the counter's wraps, in ticks and, where the unit is
    // known, in seconds. An EV_DAQ_OVERLOAD: the lists that ran when it came.
    std::optional<ListId> listId;
    bool cycleStart = false;
    bool cycleComplete = false;
    bool cycleIncomplete = false;
    bool overload = false;
    std::optional<std::int64_t> ecuTicks;
    std::optional<double> ecuSeconds;
    const std::vector<ListId>* overloadedLists = nullptr;

    const Signal* begin() const { return signals.data(); }
    const Signal* end() const { return signals.data() + signalCount; }
    Signal& AddSignal() {
        if (signalCount == signals.size()) signals.emplace_back();
        Signal& signal = signals[signalCount++];
        signal = Signal{};
        return signal;
    }
    void AddFault(std::string_view what) {
        if (!fault.empty()) fault += "; ";
        fault += what;
    }
    void Reset() {
        list.reset();
        odt.reset();
        timestamp.reset();
        timeSeconds.reset();
        cycleTimestamp.reset();
        cycleSeconds.reset();
        hasSignals = false;
        signalCount = 0;
        fault.clear();
        listId.reset();
        cycleStart = cycleComplete = cycleIncomplete = overload = false;
        ecuTicks.reset();
        ecuSeconds.reset();
        overloadedLists = nullptr;
    }
};

}  // namespace tamsel::tools::daq

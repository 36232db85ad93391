// The DAQ configuration the peer tests give c_demo, the commands that
// configure it, and a packet of it decoded by hand.
//
// One DAQ list on c_demo's one event (a second list on that event crashed
// c_demo), with timestamps, and two ODTs:
//   ODT 0: counter and the stack counters of every integer type
//          (extension 2, relative to the event), written entry by entry
//          with WRITE_DAQ: 32 bytes;
//   ODT 1: the global counters of every integer type (extension 1,
//          absolute), then counter and counter8 once more, written with one
//          WRITE_DAQ_MULTIPLE: 33 bytes, which c_demo pads (below).
// counter in both ODTs shows that the two were sampled at the same event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "a2l_facts.h"
#include "xcp_master.h"

namespace tamsel::peers::test {

struct DaqEntry {
    std::string name;
    std::uint32_t address = 0;
    std::uint8_t extension = 0;
    std::uint8_t size = 0;
    bool isSigned = false;
};

struct DaqSetup {
    std::uint16_t daqList = 0;
    std::uint16_t event = 0;
    std::vector<std::vector<DaqEntry>> odts;
};

// The configuration above, with the addresses and the event from c_demo's
// A2L; nullopt with *error naming what the A2L lacks.
std::optional<DaqSetup> CDemoDaqSetup(const A2lFacts& a2l, std::string* error);

// FREE_DAQ through SET_DAQ_LIST_MODE (timestamps on) and START_STOP_DAQ_LIST
// (select), in order: each must be answered with RES.
std::vector<Bytes> ConfigurationCommands(const DaqSetup& setup);

// c_demo's identification field: the ODT, a fill byte, the DAQ list as a
// WORD (GET_DAQ_PROCESSOR_INFO's DAQ_KEY_BYTE, bits 6-7: 3); and its 4-byte
// timestamp, in the first ODT of each cycle. Its transmit queue pads every
// packet with fill bytes to a multiple of 4, and LEN counts them.
inline constexpr std::size_t kIdentificationSize = 4;
inline constexpr std::size_t kTimestampSize = 4;
inline constexpr std::size_t kPaddedTo = 4;

struct HandDecoded {
    std::uint8_t odt = 0;
    std::uint16_t daqList = 0;
    std::optional<std::uint32_t> timestamp;
    std::vector<Bytes> raw;             // each entry's bytes, in the ODT's order
    std::vector<std::int64_t> values;   // each entry's value, signed where its type is (Intel byte order)
};

// A DAQ packet of the setup decoded by the layout the master configured;
// nullopt with *error when it does not fit that layout, padded as c_demo pads.
std::optional<HandDecoded> DecodeByHand(const Bytes& packet, const DaqSetup& setup, std::string* error);

}  // namespace tamsel::peers::test

// Test captures for the DAQ decoder, written as a master and a slave would
// log them: XCP and CCP commands with their answers, DAQ and STIM packets.
// Each step runs through one Decoder, as the monitor runs a capture, and
// keeps what the decoder made of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/decoder.h"

namespace tamsel::tools::test {

using ByteList = std::vector<std::uint8_t>;

struct Step {
    std::uint8_t type;  // 0 XCP from the slave, 1 from the master, 3 CCP from the master, 4 from the slave
    ByteList bytes;
};

struct Decoded {
    DecodedRecord record;
    std::vector<std::string> notes;  // raised before it
};

std::vector<Decoded> RunSteps(const std::vector<Step>& steps, const daq::DaqSettings& settings = {});
// Every note of a run, in order.
std::vector<std::string> AllNotes(const std::vector<Decoded>& run);
// "0x20001100=1000 0x20001104=?": the signals, keys and values, as text shows them.
std::string SignalsText(const DecodedRecord& record);

// XCP, with WORD and DWORD parameters in the byte order given.
namespace xcp {
inline constexpr std::uint8_t kMaster = 1, kSlave = 0;
Step Res(ByteList bytes = {});  // 0xFF, then `bytes`
Step Err(std::uint8_t code = 0x22);
// CONNECT and its answer: byte order, address granularity (0 byte, 1 word, 2 dword), MAX_DTO.
std::vector<Step> Connect(bool motorola = false, int granularity = 0, std::uint16_t maxDto = 256);
// GET_DAQ_PROCESSOR_INFO and its answer: overload (0 none, 1 in the PID, 2
// by event), MIN_DAQ and the identification field (0 absolute .. 3 aligned).
std::vector<Step> ProcessorInfo(int overload, std::uint8_t minDaq, int idField, bool motorola = false);
// GET_DAQ_RESOLUTION_INFO and its answer: timestamp size, unit code, ticks, fixed.
std::vector<Step> ResolutionInfo(std::uint8_t size, std::uint8_t unit, std::uint16_t ticks, bool fixed = false,
                                 bool motorola = false);

struct Order {
    bool motorola = false;
    ByteList Word(std::uint16_t value) const;
    ByteList Dword(std::uint32_t value) const;
};
Step FreeDaq();
Step AllocDaq(std::uint16_t count, Order o = {});
Step AllocOdt(std::uint16_t list, std::uint8_t count, Order o = {});
Step AllocOdtEntry(std::uint16_t list, std::uint8_t odt, std::uint8_t count, Order o = {});
Step SetDaqPtr(std::uint16_t list, std::uint8_t odt, std::uint8_t entry, Order o = {});
Step WriteDaq(std::uint32_t address, std::uint8_t size, std::uint8_t extension = 0, std::uint8_t bit = 0xFF,
              Order o = {});
// Mode bits: 0x02 STIM, 0x08 DTO counter, 0x10 timestamp, 0x20 PID_OFF.
Step SetDaqListMode(std::uint16_t list, std::uint8_t mode, Order o = {});
Step StartStopDaqList(std::uint8_t mode, std::uint16_t list, Order o = {});
Step StartStopSynch(std::uint8_t mode);
// A command and the RES that accepts it.
std::vector<Step> Accepted(Step command, ByteList answer = {});

Step Daq(ByteList bytes);   // from the slave
Step Stim(ByteList bytes);  // from the master
// Two lists as a master sets them up: list 0 DAQ with a timestamp (ODT 0 a
// DWORD at 0x20001100 and a WORD at 0x20001104, ODT 1 bit 3 of the byte at
// 0x20001106), list 1 STIM (a WORD at 0x20001200, extension 1), PIDs 0, 1, 2.
std::vector<Step> TwoLists(Order o = {});
// The same after everything the capture can say: Intel, absolute PIDs with
// `overload` as GET_DAQ_PROCESSOR_INFO gives it, 2-byte timestamps of 10 µs.
std::vector<Step> Configured(int overload = 0);
}  // namespace xcp

// CCP, with the master's counter counting up from 0x10.
namespace ccp {
class Session {
public:
    // A command, and its command return message with `returnCode`, and `data` after the counter.
    std::vector<Step> Command(std::uint8_t code, ByteList parameters, std::uint8_t returnCode = 0,
                              ByteList data = {});
    std::vector<Step> GetDaqSize(std::uint8_t list, std::uint8_t odts, std::uint8_t firstPid);
    std::vector<Step> SetDaqPtr(std::uint8_t list, std::uint8_t odt, std::uint8_t element);
    std::vector<Step> WriteDaq(std::uint8_t size, std::uint32_t address, std::uint8_t extension = 0);
    std::vector<Step> StartStop(std::uint8_t mode, std::uint8_t list, std::uint8_t lastOdt);

private:
    std::uint8_t counter_ = 0x10;
};
}  // namespace ccp

// Steps one after the other.
std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts);
// The steps as captured records, a millisecond apart from `firstMs` on.
std::vector<CapturedRecord> Records(const std::vector<Step>& steps, std::uint32_t firstMs = 0);

}  // namespace tamsel::tools::test

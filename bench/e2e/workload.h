// The packets producers log, and the consumer's check that each one arrived whole
// and in its producer's order.
//
// Every packet carries, behind its first byte (the XCP packet identifier), the
// producer's index and its sequence number; packets of 14 bytes or more also carry
// the producer's clock at the call, from which the consumer samples the time from
// logging to taking. The rest is a pattern derived from the sequence number.
#pragma once

#include <cstdint>

#include "e2e/control_block.h"

namespace tamsel::bench {

inline constexpr std::uint16_t MaxPayload = 64;
inline constexpr int StampedMinimum = 14;  // room for the clock
// The filler bytes repeat with this period of sequence numbers, so producers can
// make their packets ahead. A multiple of the XCP mix pattern's length.
inline constexpr std::uint32_t PatternPeriod = 1280;
// One in this many sequence numbers carries a clock that the consumer reads back.
inline constexpr std::uint32_t LatencySampleEvery = 16;

struct Packet {
    std::uint8_t bytes[MaxPayload];
    std::uint16_t length;
    std::uint8_t type;  // TrafficType
};

// The sequence-th packet of a producer, without its clock.
void MakePacket(PayloadKind kind, std::uint32_t producer, std::uint32_t sequence, Packet* packet);
// Puts the call's clock into a packet made by MakePacket (when it has room).
void StampPacket(Packet* packet, std::uint64_t nowNs);

// Average payload bytes per packet of a kind; the largest payload.
double MeanPayload(PayloadKind kind);
std::uint16_t LargestPayload(PayloadKind kind);

const char* PayloadName(PayloadKind kind);

// Checks a taken packet against what its producer logged and remembers the
// producer's last sequence. Fills `report`. Returns the producer's clock when the
// packet is a latency sample, else 0.
std::uint64_t CheckTaken(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type,
                         std::uint32_t producers, std::uint32_t* nextSequence, ConsumerReport* report,
                         PayloadKind kind);

}  // namespace tamsel::bench

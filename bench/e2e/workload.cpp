/*
 * Builds the packets that producers send and checks them again on the consumer's side. MakePacket
 * derives every byte from the payload kind, producer and sequence number, and StampPacket then
 * writes the clock over part of the filler. CheckTaken rebuilds the same packets as a reference,
 * so any change to the layout or the filler has to keep both sides in step. The sequence number
 * also picks the entry of the mix, which lets the consumer know what to expect from the packet
 * alone.
 */
#include "e2e/workload.h"

#include <cstring>

#include "tamsel.h"

namespace tamsel::bench {
namespace {

// An XCP session in measurement mode, as a producer sees it: mostly DAQ data
// from the slave in a few sizes, with the master's polling commands and the
// slave's responses in between. One pattern of 20 packets, repeated.
struct MixEntry {
    std::uint8_t type;
    std::uint8_t pid;
    std::uint16_t length;
};
// No entry may be shorter than 6 bytes, the size of the fixed fields, or longer than the 64 that
// LargestPayload reports. PatternPeriod must stay a multiple of the number of entries; now 1280 =
// 64 * 20.
constexpr MixEntry XcpMixPattern[] = {
    {XcpFromSlave, 0x00, 16}, {XcpFromSlave, 0x01, 32}, {XcpFromSlave, 0x02, 64},
    {XcpFromSlave, 0x03, 16}, {XcpFromSlave, 0x04, 24}, {XcpFromMaster, 0xF4, 8},  // SHORT_UPLOAD
    {XcpFromSlave, 0xFF, 8},  {XcpFromSlave, 0x00, 16}, {XcpFromSlave, 0x01, 32},
    {XcpFromSlave, 0x02, 64}, {XcpFromSlave, 0x03, 16}, {XcpFromSlave, 0x04, 48},
    {XcpFromSlave, 0x00, 16}, {XcpFromSlave, 0x01, 32}, {XcpFromMaster, 0xFD, 8},  // GET_STATUS
    {XcpFromSlave, 0xFF, 8},  {XcpFromSlave, 0x02, 64}, {XcpFromSlave, 0x03, 16},
    {XcpFromSlave, 0x04, 24}, {XcpFromSlave, 0x05, 40},
};
constexpr std::uint32_t MixLength = sizeof(XcpMixPattern) / sizeof(XcpMixPattern[0]);

// Sequences 1 and 1281 give the same filler: at offset 6 both yield 1 * 31 + 6 * 7 = 73.
std::uint8_t PatternByte(std::uint32_t sequence, int offset) {
    return static_cast<std::uint8_t>((sequence % PatternPeriod) * 31u + static_cast<std::uint32_t>(offset) * 7u);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

// Byte 0 is the identifier, byte 1 the producer, bytes 2 to 5 the sequence and the rest filler.
// The starting entry serves Fixed64; in the mix, sequence 25 takes entry 5, an 8-byte master
// command.
void MakePacket(PayloadKind kind, std::uint32_t producer, std::uint32_t sequence, Packet* packet) {
    MixEntry entry{XcpFromSlave, 0x00, 64};
    if (kind == PayloadKind::Fixed16) entry.length = 16;
    if (kind == PayloadKind::XcpMix) entry = XcpMixPattern[sequence % MixLength];
    packet->type = entry.type;
    packet->length = entry.length;
    packet->bytes[0] = entry.pid;
    packet->bytes[1] = static_cast<std::uint8_t>(producer);
    PutU32(packet->bytes + 2, sequence);
    for (int i = 6; i < entry.length; ++i) packet->bytes[i] = PatternByte(sequence, i);
}

void StampPacket(Packet* packet, std::uint64_t nowNs) {
    if (packet->length < StampedMinimum) return;
    // Replaces filler bytes 6 to 13. The offset is unaligned for a 64-bit value, hence memcpy;
    // CheckTaken reads it back the same way.
    std::memcpy(packet->bytes + 6, &nowNs, sizeof nowNs);
}

double MeanPayload(PayloadKind kind) {
    if (kind == PayloadKind::Fixed16) return 16;
    if (kind == PayloadKind::Fixed64) return 64;
    double sum = 0;
    for (const auto& e : XcpMixPattern) sum += e.length;
    // The mix adds up to 552 bytes over 20 packets, a mean of 27.6.
    return sum / MixLength;
}

std::uint16_t LargestPayload(PayloadKind kind) {
    if (kind == PayloadKind::Fixed16) return 16;
    return 64;
}

const char* PayloadName(PayloadKind kind) {
    switch (kind) {
        case PayloadKind::Fixed16: return "16 B";
        case PayloadKind::Fixed64: return "64 B";
        case PayloadKind::XcpMix: return "XCP mix";
    }
    return "?";
}

std::uint64_t CheckTaken(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type,
                         std::uint32_t producers, std::uint32_t* nextSequence, ConsumerReport* report,
                         PayloadKind kind) {
    // What producer 0 logs for each place in the pattern; other producers differ
    // only in the byte that names them and in the sequence number.
    static Packet expected[PatternPeriod];
    static PayloadKind madeFor = static_cast<PayloadKind>(~0u);
    // The reference packets are built on the first call and again when the kind changes. They are
    // shared static state without a lock, so calls must not overlap.
    if (madeFor != kind) {
        for (std::uint32_t i = 0; i < PatternPeriod; ++i) MakePacket(kind, 0, i, &expected[i]);
        madeFor = kind;
    }
    // The length is tested first, so that byte 1 is read only if present. The producer bound
    // protects nextSequence and perProducer, which need an entry for each producer.
    if (length < 6 || bytes[1] >= producers) {
        ++report->malformed;
        return 0;
    }
    const std::uint32_t producer = bytes[1];
    const std::uint32_t sequence = GetU32(bytes + 2);
    const Packet& e = expected[sequence % PatternPeriod];
    const bool stamped = e.length >= StampedMinimum;
    const int fillerFrom = stamped ? StampedMinimum : 6;
    // Equal lengths are established before memcmp, which keeps the comparison inside both packets.
    // The clock is left out, since the reference packets carry none.
    if (e.length != length || e.type != type || e.bytes[0] != bytes[0] ||
        std::memcmp(e.bytes + fillerFrom, bytes + fillerFrom, length - fillerFrom) != 0) {
        ++report->malformed;
        return 0;
    }
    // Refused packets leave gaps, but a producer's packets never come out of order.
    if (sequence < nextSequence[producer]) ++report->outOfOrder;
    // Moves on even after a late packet: 5 followed by 3 counts once and then expects 4 or higher.
    // A repeated number counts as out of order too.
    nextSequence[producer] = sequence + 1;
    ++report->delivered;
    ++report->perProducer[producer];
    // In the mix, multiples of 16 fall on entries 0, 4, 8, 12 and 16, all of them long enough to
    // carry a clock.
    if (!stamped || sequence % LatencySampleEvery != 0) return 0;
    std::uint64_t sentNs;
    std::memcpy(&sentNs, bytes + 6, sizeof sentNs);
    return sentNs;
}

}  // namespace tamsel::bench

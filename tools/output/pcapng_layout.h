// How tamsel-monitor lays out its pcapng captures: what the writer writes and
// what --read takes back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamsel::tools::pcapng {

inline constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
inline constexpr std::uint32_t kInterfaceDescriptionBlock = 1;
inline constexpr std::uint32_t kInterfaceStatisticsBlock = 5;
inline constexpr std::uint32_t kEnhancedPacketBlock = 6;
inline constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

inline constexpr std::uint16_t kOptEnd = 0, kOptComment = 1;
inline constexpr std::uint16_t kShbUserApplication = 4;
inline constexpr std::uint16_t kIfName = 2, kIfDescription = 3, kIfTsresol = 9;
inline constexpr std::uint16_t kEpbFlags = 2;
inline constexpr std::uint16_t kIsbStartTime = 2, kIsbEndTime = 3;
// epb_flags, bits 0-1: the direction of a frame, as a trace taken at the master shows it.
inline constexpr std::uint32_t kInbound = 1, kOutbound = 2;

inline constexpr std::uint16_t kLinkEthernet = 1;
inline constexpr std::uint16_t kLinkSocketCan = 227;
inline constexpr std::uint16_t kLinkUser0 = 147;
// The first byte of a note of the decoder on the user link type: a traffic
// type that never comes there (XCP goes to the Ethernet interface).
inline constexpr std::uint8_t kNoteByte = 0;

inline constexpr std::array<std::uint8_t, 4> kMasterIp = {192, 0, 2, 1};
inline constexpr std::array<std::uint8_t, 4> kSlaveIp = {192, 0, 2, 2};
inline constexpr std::array<std::uint8_t, 6> kMasterMac = {0x02, 0, 0, 0, 0, 0x01};
inline constexpr std::array<std::uint8_t, 6> kSlaveMac = {0x02, 0, 0, 0, 0, 0x02};
inline constexpr std::uint16_t kSlavePort = 5555;
inline constexpr std::uint16_t kMasterPort = 49152;
inline constexpr std::size_t kEthernetIpUdpBytes = 14 + 20 + 8;
inline constexpr std::size_t kXcpHeaderBytes = 4;
// Largest XCP packet that fits one IPv4 datagram with its headers.
inline constexpr std::size_t kMaxXcpPacket = 65535 - 20 - 8 - kXcpHeaderBytes;
inline constexpr std::size_t kCanFdMaxData = 64;
inline constexpr std::size_t kSocketCanHeaderBytes = 8;
inline constexpr std::uint32_t kCanExtendedFlag = 0x80000000u;
inline constexpr std::uint8_t kCanFdFrameFlag = 0x04;

// Section comments that say how the times read. Each of the first two is
// followed by the wall-clock time in words, then "(N ms since 1970)".
inline constexpr std::string_view kSinceSwitchOnComment = "times count from the switch-on of capture at ";
inline constexpr std::string_view kSinceStartComment =
    "times count from the start of this capture (capture was on already) at ";
inline constexpr std::string_view kMsSince1970 = " ms since 1970)";
inline constexpr std::string_view kRawTickComment =
    "timestamps are raw ticks (ms since system start), not wall-clock time";
// The comment of an XCP packet too long for one datagram: its length comes
// after this.
inline constexpr std::string_view kCutXcpComment = "XCP packet of ";

}  // namespace tamsel::tools::pcapng

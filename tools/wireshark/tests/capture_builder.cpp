/*
 * Builds pcapng captures in memory from the inside out. An XCP packet gets its LEN and CTR header,
 * Udp or Tcp puts a transport header before it, Ipv4 adds the addresses, and CaptureFile::Frame
 * wraps the result in a block. The network headers are big-endian, the XCP header and the pcapng
 * blocks little-endian. Blocks gather in blocks_ in file order, the constructor's two first, and
 * reach the disk only with Save.
 */
#include "capture_builder.h"

#include <algorithm>
#include <fstream>

namespace tamsel::tools::test {
namespace {

void Le16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(std::string& out, std::uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}
void Be16(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
void Be32(std::string& out, std::uint32_t v) {
    Be16(out, v >> 16);
    Be16(out, v & 0xFFFF);
}

// The total length stands at both ends of a block and counts the type, both lengths and the padded
// body: 5 bytes are padded to 8, and both lengths say 20.
std::string Block(std::uint32_t type, std::string body) {
    while (body.size() % 4 != 0) body += '\0';
    std::string block;
    Le32(block, type);
    Le32(block, static_cast<std::uint32_t>(12 + body.size()));
    block += body;
    Le32(block, static_cast<std::uint32_t>(12 + body.size()));
    return block;
}

// Checksums stay zero: Wireshark does not check them unless asked.
std::string Ipv4(Endpoint from, Endpoint to, std::uint8_t protocol, const std::string& payload) {
    std::string ip;
    ip += '\x45';
    ip += '\0';
    Be16(ip, static_cast<std::uint32_t>(20 + payload.size()));
    Be16(ip, 1);
    Be16(ip, 0x4000);
    ip += '\x40';
    ip += static_cast<char>(protocol);
    Be16(ip, 0);
    for (std::uint8_t host : {from.host, to.host}) {
        ip += '\xC0';
        ip += '\0';
        ip += '\x02';
        ip += static_cast<char>(host);
    }
    return ip + payload;
}

}  // namespace

std::string XcpOnEthernet(std::uint16_t ctr, const std::string& bytes, int len) {
    std::string packet;
    // Only a negative len means the true size; 0 is written as it is, so a test can claim a LEN
    // that disagrees with the bytes.
    Le16(packet, len < 0 ? static_cast<std::uint32_t>(bytes.size()) : static_cast<std::uint32_t>(len));
    Le16(packet, ctr);
    return packet + bytes;
}

std::string Udp(Endpoint from, Endpoint to, const std::string& payload) {
    std::string udp;
    Be16(udp, from.port);
    Be16(udp, to.port);
    Be16(udp, static_cast<std::uint32_t>(8 + payload.size()));
    Be16(udp, 0);
    return Ipv4(from, to, 17, udp + payload);
}

std::string Tcp(Endpoint from, Endpoint to, std::uint32_t seq, std::uint32_t ack, const std::string& payload,
                std::uint8_t flags) {
    std::string tcp;
    Be16(tcp, from.port);
    Be16(tcp, to.port);
    Be32(tcp, seq);
    Be32(tcp, ack);
    tcp += '\x50';  // 20-byte header
    tcp += static_cast<char>(flags);
    Be16(tcp, 65535);
    Be16(tcp, 0);
    Be16(tcp, 0);
    return Ipv4(from, to, 6, tcp + payload);
}

CaptureFile::CaptureFile(std::uint16_t linkType) {
    std::string shb;
    Le32(shb, 0x1A2B3C4D);
    Le16(shb, 1);
    Le16(shb, 0);
    Le32(shb, 0xFFFFFFFF);
    Le32(shb, 0xFFFFFFFF);
    blocks_ += Block(0x0A0D0D0A, shb);
    std::string idb;
    Le16(idb, linkType);
    Le16(idb, 0);
    Le32(idb, 0);
    blocks_ += Block(1, idb);
}

void CaptureFile::Frame(const std::string& bytes, std::size_t wireLength) {
    std::string epb;
    Le32(epb, 0);
    Le32(epb, 0);
    Le32(epb, ++frames_ * 1000);  // a millisecond apart
    Le32(epb, static_cast<std::uint32_t>(bytes.size()));
    // The larger of the two makes the default of 0 mean the captured size, and keeps the wire
    // length from falling below it.
    Le32(epb, static_cast<std::uint32_t>(std::max(wireLength, bytes.size())));
    blocks_ += Block(6, epb + bytes);
}

bool CaptureFile::Save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << blocks_;
    return static_cast<bool>(out.flush());
}

}  // namespace tamsel::tools::test

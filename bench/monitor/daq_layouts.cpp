#include "daq_layouts.h"

namespace tamsel::bench::monitor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Intel byte order, as the CONNECT answer says.
Bytes Word(std::uint32_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

void Accepted(std::vector<LoggedPacket>& out, Bytes command, Bytes answer = {}) {
    out.push_back({1, std::move(command)});
    answer.insert(answer.begin(), 0xFF);
    out.push_back({0, std::move(answer)});
}

// CONNECT (Intel, MAX_DTO 256), GET_DAQ_PROCESSOR_INFO (absolute PIDs),
// GET_DAQ_RESOLUTION_INFO (4-byte timestamps of 1 µs), FREE_DAQ, ALLOC_DAQ.
std::vector<LoggedPacket> Start(std::uint32_t lists) {
    std::vector<LoggedPacket> out;
    Accepted(out, {0xFF, 0x00}, {0x05, 0x00, 0xFF, 0x00, 0x01, 0x01, 0x01});
    Accepted(out, {0xDA}, {0x11, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00});
    Accepted(out, {0xD9}, {0x01, 0x08, 0x01, 0x08, 0x34, 0x01, 0x00});
    Accepted(out, {0xD6});
    Accepted(out, Join({{0xD5, 0x00}, Word(lists)}));
    return out;
}

void List(std::vector<LoggedPacket>& out, std::uint32_t list, const std::vector<std::uint8_t>& sizes,
          bool timestamped) {
    Accepted(out, Join({{0xD4, 0x00}, Word(list), {0x01}}));
    Accepted(out, Join({{0xD3, 0x00}, Word(list), {0x00, static_cast<std::uint8_t>(sizes.size())}}));
    Accepted(out, Join({{0xE2, 0x00}, Word(list), {0x00, 0x00}}));
    std::uint32_t address = 0x20000000 + 0x1000 * list;
    for (const std::uint8_t size : sizes) {
        Accepted(out, {0xE1, 0xFF, size, 0x00, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                       static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)});
        address += size;
    }
    Accepted(out, Join({{0xE0, static_cast<std::uint8_t>(timestamped ? 0x10 : 0x00)}, Word(list), Word(0), {1, 0}}));
    Accepted(out, Join({{0xDE, 0x02}, Word(list)}), {static_cast<std::uint8_t>(list)});
}

}  // namespace

std::vector<LoggedPacket> EightEntryLayout() {
    std::vector<LoggedPacket> out = Start(1);
    List(out, 0, {4, 4, 2, 2, 1, 1, 4, 4}, true);
    Accepted(out, {0xDD, 0x01});
    return out;
}

std::vector<LoggedPacket> SixtyFourByteLayout(std::uint32_t lists) {
    std::vector<LoggedPacket> out = Start(lists);
    for (std::uint32_t list = 0; list < lists; ++list) List(out, list, {8, 8, 8, 8, 8, 8, 8, 7}, false);
    Accepted(out, {0xDD, 0x01});
    return out;
}

}  // namespace tamsel::bench::monitor

// A producer that switches capture on itself and fills the ring until records
// are refused, so that the ring ends in an overflow marker. It prints
// "filled N" (N records logged) on standard error, where the test listens,
// and holds the area until its input closes.
#include <tamsel.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
    ClearBuffer();
    CaptureOptions(1, 1, 1, 1);
    int logged = AddComment("before the overflow") ? 1 : 0;
    std::vector<std::uint8_t> packet(200, 0x11);
    packet[0] = 0x01;  // XCP DAQ packet, pid 1
    for (int i = 0;; ++i) {
        packet[1] = static_cast<std::uint8_t>(i);
        packet[2] = static_cast<std::uint8_t>(i >> 8);
        if (AddXcpCommand(packet.data(), static_cast<std::uint16_t>(packet.size()), XcpFromSlave) == 0) break;
        ++logged;
    }
    // Further refusals in the same run add no second marker.
    AddXcpCommand(packet.data(), static_cast<std::uint16_t>(packet.size()), XcpFromSlave);
    AddXcpCommand(packet.data(), static_cast<std::uint16_t>(packet.size()), XcpFromSlave);
    std::fprintf(stderr, "filled %d\n", logged);
    while (std::getchar() != EOF) {
    }
    CaptureOptions(0, 1, 0, 0);
    return 0;
}

// A producer for the monitor's tests, on the test copy of the library. It
// logs only while some consumer has capture on, and says on standard error
// what it did, where the test listens.
//
//   test_producer burst N RATE
//       N 64-byte XCP DAQ packets (pid 1) at about RATE a second; packet i
//       carries i (u32, little-endian) in bytes 1 to 4 and (i + k) & 0xFF in
//       byte k from 5 on. Prints "burst logged L refused R".
//   test_producer script STEP...
//       Each STEP in turn: TYPE:HEX logs the packet, sleep:MS sleeps,
//       capture:on and capture:off switch capture (every kind) on and off,
//       for a test whose monitor does not switch it; hold:stdin holds the
//       area until standard input closes. Prints "script done" at the end,
//       and "holding" when it starts to hold.
#include <tamsel.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void SleepNs(long long ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Burst(long long count, double rate) {
    std::uint8_t packet[64];
    long long logged = 0, refused = 0;
    const long long start = NowNs();
    for (long long i = 0; i < count; ++i) {
        // Paced: packet i is due at start + i / rate.
        const long long due = start + static_cast<long long>(static_cast<double>(i) * 1e9 / rate);
        const long long now = NowNs();
        if (due > now + 200000) SleepNs(due - now);
        packet[0] = 0x01;
        const auto sequence = static_cast<std::uint32_t>(i);
        std::memcpy(packet + 1, &sequence, sizeof sequence);
        for (std::size_t k = 5; k < sizeof packet; ++k) packet[k] = static_cast<std::uint8_t>(i + static_cast<long long>(k));
        if (AddXcpCommand(packet, sizeof packet, XcpFromSlave)) {
            ++logged;
        } else {
            ++refused;
        }
    }
    std::fprintf(stderr, "burst logged %lld refused %lld\n", logged, refused);
    return 0;
}

int Script(int steps, char** step) {
    for (int i = 0; i < steps; ++i) {
        const std::string text = step[i];
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos) return 2;
        const std::string head = text.substr(0, colon), tail = text.substr(colon + 1);
        if (head == "sleep") {
            SleepNs(std::atoll(tail.c_str()) * 1000000LL);
            continue;
        }
        if (head == "capture") {
            CaptureOptions(tail == "on" ? 1 : 0, 1, 1, 1);
            continue;
        }
        if (head == "hold") {
            std::fprintf(stderr, "holding\n");
            std::fflush(stderr);
            while (std::getchar() != EOF) {
            }
            continue;
        }
        std::vector<std::uint8_t> packet;
        for (std::size_t k = 0; k + 1 < tail.size(); k += 2) {
            packet.push_back(static_cast<std::uint8_t>(std::strtoul(tail.substr(k, 2).c_str(), nullptr, 16)));
        }
        AddXcpCommand(packet.data(), static_cast<std::uint16_t>(packet.size()),
                      static_cast<std::uint8_t>(std::atoi(head.c_str())));
    }
    std::fprintf(stderr, "script done\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "burst") == 0) return Burst(std::atoll(argv[2]), std::atof(argv[3]));
    if (argc >= 2 && std::strcmp(argv[1], "script") == 0) return Script(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: test_producer burst N RATE | script STEP...\n");
    return 2;
}

// A program linked with the test copy of tamsel.dll, as a user's producer or
// tool is: the loader attaches the library before main runs, and a load that
// failed would end the process before its first line. Like the peer program it
// speaks in lines, on standard output and input:
//   says "running" first; then, on each word,
//   "calls"  makes one call of each kind that can be seen to answer and says
//            what each answered, on one line:
//            "CaptureOptions R AddComment R AddXcpCommand R GetXcpCommand R took T"
//            where T is the payload taken, in hex, "nothing" when the take
//            wrote none of its places (as when the lock was not acquired) and
//            "empty" when it said the ring was empty;
//   "bye", or the end of input, ends it.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "tamsel.h"

namespace {

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

std::string Calls() {
    const int options = CaptureOptions(1, 1, 1, 1);
    const int comment = AddComment("probe");
    const std::uint8_t connect[] = {0xFF, 0x00};
    const int packet = AddXcpCommand(connect, sizeof connect, XcpFromMaster);
    // Places that a take which does not run leaves as they are.
    std::uint8_t payload[64] = {};
    std::uint16_t length = 0xBEEF;
    std::uint8_t type = 0xEE;
    std::uint32_t timestamp = 0xDEADBEEF;
    const int taken = GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp);
    std::string took;
    if (length == 0xBEEF && type == 0xEE && timestamp == 0xDEADBEEF) {
        took = "nothing";
    } else if (taken == 0) {
        took = "empty";
    } else {
        took = Hex(payload, length < sizeof payload ? length : sizeof payload);
    }
    return "CaptureOptions " + std::to_string(options) + " AddComment " + std::to_string(comment) +
           " AddXcpCommand " + std::to_string(packet) + " GetXcpCommand " + std::to_string(taken) + " took " + took;
}

}  // namespace

int main() {
    Say("running");
    std::string word;
    while (std::getline(std::cin, word)) {
        if (!word.empty() && word.back() == '\r') word.pop_back();
        if (word == "calls") {
            Say(Calls());
        } else {
            break;
        }
    }
    return 0;
}

/*
 * Turns control messages into bytes and a byte stream back into messages, on one header layout
 * that both directions share. Bytes fed to the reader stay pending until Next finds a whole
 * message; one Feed can complete several, so Next is to be called until it returns nothing.
 */
#include "extcap/control_protocol.h"

#include <algorithm>

namespace tamsel::tools {
namespace {

constexpr char kSyncByte = 'T';

}  // namespace

std::string EncodeControlMessage(std::uint8_t control, ControlCommand command, std::string_view payload) {
    payload = payload.substr(0, kMaxControlPayload);
    // With the payload "Hi" the length is 4 and the message 8 bytes; the longest payload gives
    // 65537, which needs the third length byte.
    const std::size_t length = payload.size() + 2;
    std::string message;
    message.reserve(kControlHeaderBytes + payload.size());
    message += kSyncByte;
    message += static_cast<char>((length >> 16) & 0xFF);
    message += static_cast<char>((length >> 8) & 0xFF);
    message += static_cast<char>(length & 0xFF);
    message += static_cast<char>(control);
    message += static_cast<char>(command);
    message += payload;
    return message;
}

std::optional<ControlMessage> ControlMessageReader::Next() {
    while (pending_.size() >= kControlHeaderBytes) {
        const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(pending_[i])); };
        const std::size_t length = byte(1) << 16 | byte(2) << 8 | byte(3);
        // A length below 2 is taken as 2, since the unsigned subtraction would otherwise wrap to a
        // huge payload.
        const std::size_t payload = std::max<std::size_t>(length, 2) - 2;
        if (pending_.size() < kControlHeaderBytes + payload) return std::nullopt;
        const bool synced = pending_[0] == kSyncByte;
        ControlMessage message;
        message.control = static_cast<std::uint8_t>(byte(4));
        message.command = static_cast<std::uint8_t>(byte(5));
        message.payload = pending_.substr(kControlHeaderBytes, payload);
        pending_.erase(0, kControlHeaderBytes + payload);
        if (synced) return message;
    }
    return std::nullopt;
}

}  // namespace tamsel::tools

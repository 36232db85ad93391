// The messages on an extcap's two control pipes, between Wireshark's
// interface toolbar and the extcap: a fixed header of six bytes (the sync
// byte 'T'; the length of what follows it, three bytes in network order,
// which counts the control number and the command as well as the payload;
// the control number; the command) and up to 65535 payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::tools {

enum class ControlCommand : std::uint8_t {
    Initialized = 0,  // from Wireshark: the changed values have all been sent
    Set = 1,          // a value, a button press, or a log entry that replaces the log
    Add = 2,          // a log entry, a selector's item
    Remove = 3,
    Enable = 4,
    Disable = 5,
    StatusMessage = 6,       // these four need no control number
    InformationMessage = 7,
    WarningMessage = 8,
    ErrorMessage = 9,
};

struct ControlMessage {
    std::uint8_t control = 0;
    std::uint8_t command = 0;
    std::string payload;
};

inline constexpr std::size_t kControlHeaderBytes = 6;
inline constexpr std::size_t kMaxControlPayload = 65535;

// One message; a longer payload is cut to kMaxControlPayload bytes.
std::string EncodeControlMessage(std::uint8_t control, ControlCommand command, std::string_view payload);

// Messages out of a byte stream that arrives in pieces of any size.
class ControlMessageReader {
public:
    void Feed(const char* bytes, std::size_t count) { pending_.append(bytes, count); }
    // The next whole message, if one has arrived. A message without the sync
    // byte is read past and dropped, as Wireshark does.
    std::optional<ControlMessage> Next();

private:
    std::string pending_;
};

}  // namespace tamsel::tools

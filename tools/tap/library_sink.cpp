#include <tamsel.h>

#include "tap/capture_sink.h"

namespace tamsel::tap {

bool LibraryCaptureSink::Packet(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) {
    return AddXcpCommand(bytes, length, type) != 0;
}

bool LibraryCaptureSink::Comment(const std::string& text) { return AddComment(text.c_str()) != 0; }

}  // namespace tamsel::tap

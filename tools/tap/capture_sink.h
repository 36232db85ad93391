// Where the tap's records go: the library in the tool, a recording in tests.
#pragma once

#include <cstdint>
#include <string>

namespace tamsel::tap {

class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    // False when the record was meant to be kept and did not fit: it is lost.
    virtual bool Packet(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) = 0;
    virtual bool Comment(const std::string& text) = 0;
};

// The five calls of the library, through tamsel.h.
class LibraryCaptureSink final : public CaptureSink {
public:
    bool Packet(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) override;
    bool Comment(const std::string& text) override;
};

}  // namespace tamsel::tap

/*
 * Adapts the library's capture area to the Transport interface: Send adds a record, Take fetches
 * one and sorts the result into record, overflow marker or empty, and PrepareCaptureArea must run
 * first to clear the ring and switch capture on.
 */
#include <cstdint>

#include "e2e/transport.h"
#include "tamsel.h"

namespace tamsel::bench {
namespace {

class CaptureAreaTransport final : public Transport {
public:
    bool Send(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) override {
        return AddXcpCommand(bytes, length, type) != 0;
    }
    Taken Take(std::uint8_t* bytes, std::uint16_t room, std::uint16_t* length, std::uint8_t* type) override {
        std::uint32_t timestamp = 0;
        // The room handed over includes the record overhead, while the caller's room counts
        // payload bytes only.
        std::int32_t result = GetXcpCommand(static_cast<std::uint16_t>(room + TAMSEL_RECORD_OVERHEAD), bytes,
                                            length, type, &timestamp);
        if (result > 0) return Taken::Record;
        if (result == TAMSEL_OVERFLOW_MARKER) return Taken::Marker;
        return Taken::Empty;
    }
};

}  // namespace

std::unique_ptr<Transport> OpenCaptureAreaTransport() { return std::make_unique<CaptureAreaTransport>(); }

// A fresh, empty ring with every kind of traffic captured.
bool PrepareCaptureArea() {
    ClearBuffer();
    return CaptureOptions(1, 1, 1, 1) == 1;
}

}  // namespace tamsel::bench

// The DAQ settings an A2L's IF_DATA XCP gives, for the decoder to use where
// the capture does not say.
#pragma once

#include <cstdint>
#include <optional>

#include "decoder/a2l/symbol.h"

namespace tamsel::tools::a2l {

// Each is empty when the A2L does not say.
struct XcpSettings {
    enum class Identification : std::uint8_t { Absolute, RelativeByte, RelativeWord, RelativeWordAligned };
    enum class Overload : std::uint8_t { None, InPid, ByEvent };
    struct Timestamp {
        int sizeBytes = 0;  // 0: the slave sends no timestamps
        // The unit as GET_DAQ_RESOLUTION_INFO codes it in TIMESTAMP_MODE bits 4-7:
        // 0 1 ns, 1 10 ns, ... 9 1 s, 10 1 ps, 11 10 ps, 12 100 ps.
        std::uint8_t unitCode = 0;
        std::uint16_t ticks = 1;  // TIMESTAMP_TICKS: units per tick
        bool fixed = false;       // TIMESTAMP_FIXED: the timestamp cannot be switched off
    };

    std::optional<Identification> identification;
    std::optional<Timestamp> timestamp;
    std::optional<Overload> overload;
    std::optional<int> minDaq;
    std::optional<ByteOrder> byteOrder;       // PROTOCOL_LAYER: BYTE_ORDER_MSB_LAST or _MSB_FIRST
    std::optional<int> addressGranularity;    // bytes per address: 1, 2 or 4
    std::optional<std::uint16_t> maxCto;
    std::optional<std::uint16_t> maxDto;
};

}  // namespace tamsel::tools::a2l

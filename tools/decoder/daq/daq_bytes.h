// A packet's bytes as the DAQ decoder reads them: single bytes, and WORD,
// DWORD and longer values in either byte order. Reads past the end give 0;
// callers check the size first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/daq/daq_settings.h"

namespace tamsel::tools::daq {

struct Bytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    std::uint8_t operator[](std::size_t i) const { return i < size ? data[i] : 0; }
    // `count` bytes from `at` (at most 8) as one unsigned value.
    std::uint64_t Unsigned(std::size_t at, std::size_t count, ByteOrder order) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t from = order == ByteOrder::Intel ? at + count - 1 - i : at + i;
            value = value << 8 | (*this)[from];
        }
        return value;
    }
    std::uint16_t Word(std::size_t at, ByteOrder order) const {
        return static_cast<std::uint16_t>(Unsigned(at, 2, order));
    }
    std::uint32_t Dword(std::size_t at, ByteOrder order) const {
        return static_cast<std::uint32_t>(Unsigned(at, 4, order));
    }
};

}  // namespace tamsel::tools::daq

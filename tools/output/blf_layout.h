// The parts of Vector's binary logging format (BLF) that the monitor writes:
// the file header and its figures, object and container headers, the object
// types, and the padding after an object. All little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tamsel::tools::blf {

inline constexpr std::size_t kFileHeaderBytes = 144;
inline constexpr char kFileSignature[] = "LOGG";
inline constexpr char kObjectSignature[] = "LOBJ";
// An object's base header (signature, header size and version, object size
// and type); the full header of version 1 adds flags, client index, object
// version and the timestamp.
inline constexpr std::uint16_t kObjectBaseBytes = 16;
inline constexpr std::uint16_t kObjectHeaderBytes = 32;
inline constexpr std::size_t kContainerHeaderBytes = 16;
// Uncompressed bytes of objects in one log container, at most.
inline constexpr std::size_t kContainerBytes = 128 * 1024;
inline constexpr int kCompressionLevel = 6;

inline constexpr std::uint32_t kCanMessage = 1;
inline constexpr std::uint32_t kLogContainer = 10;
inline constexpr std::uint32_t kAppText = 65;
inline constexpr std::uint32_t kCanFdMessage = 100;

inline constexpr std::uint16_t kZlibDeflate = 2;
inline constexpr std::uint32_t kTimeOneNs = 2;  // object times in nanoseconds
inline constexpr std::uint16_t kChannel = 1;
inline constexpr std::uint8_t kTx = 0x01;
inline constexpr std::uint8_t kFdEdl = 0x01;    // a CAN FD frame
inline constexpr std::uint32_t kExtendedId = 0x80000000u;
inline constexpr std::uint32_t kAppTextComment = 0;

// The readers of the format skip as many bytes after an object as its size
// leaves over a multiple of 4 (not as many as reach one): the writer pads so.
inline std::size_t ObjectPadding(std::size_t objectSize) { return objectSize % 4; }

// What the file header says: filled in at the end of a capture.
struct HeaderFigures {
    std::uint64_t fileBytes = kFileHeaderBytes;
    std::uint64_t uncompressedBytes = kFileHeaderBytes;
    std::uint32_t objects = 0;
    // Year, month, day of the week (0: Sunday), day, hour, minute, second, ms;
    // all 0 when the wall-clock time is not known.
    std::array<std::uint16_t, 8> start{};
    std::array<std::uint16_t, 8> stop{};
    std::optional<std::int64_t> stopMs;  // the stop, in ms from the switch-on, when known
};

std::vector<std::uint8_t> LayFileHeader(const HeaderFigures& figures);
// A time as the file header holds it, in the machine's local time.
std::array<std::uint16_t, 8> LocalSystemTime(std::int64_t unixMs);

}  // namespace tamsel::tools::blf

#include "output/blf_layout.h"

#include <fmt/chrono.h>

#include <cstring>
#include <ctime>

namespace tamsel::tools::blf {
namespace {

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    Put16(out, at, static_cast<std::uint16_t>(v));
    Put16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
    Put32(out, at, static_cast<std::uint32_t>(v));
    Put32(out, at + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

std::vector<std::uint8_t> LayFileHeader(const HeaderFigures& figures) {
    std::vector<std::uint8_t> header(kFileHeaderBytes, 0);
    std::memcpy(header.data(), kFileSignature, 4);
    Put32(header, 4, kFileHeaderBytes);
    // The API number and the application and version bytes, as the logging
    // tools that read BLF expect them.
    const std::uint8_t versions[] = {5, 0, 0, 0, 2, 6, 8, 1};
    std::memcpy(header.data() + 8, versions, sizeof versions);
    Put64(header, 16, figures.fileBytes);
    Put64(header, 24, figures.uncompressedBytes);
    Put32(header, 32, figures.objects);
    for (std::size_t i = 0; i < 8; ++i) {
        Put16(header, 40 + 2 * i, figures.start[i]);
        Put16(header, 56 + 2 * i, figures.stop[i]);
    }
    return header;
}

std::array<std::uint16_t, 8> LocalSystemTime(std::int64_t unixMs) {
    const std::tm t = fmt::localtime(static_cast<std::time_t>(unixMs / 1000));
    return {static_cast<std::uint16_t>(t.tm_year + 1900), static_cast<std::uint16_t>(t.tm_mon + 1),
            static_cast<std::uint16_t>(t.tm_wday),        static_cast<std::uint16_t>(t.tm_mday),
            static_cast<std::uint16_t>(t.tm_hour),        static_cast<std::uint16_t>(t.tm_min),
            static_cast<std::uint16_t>(t.tm_sec),         static_cast<std::uint16_t>(unixMs % 1000)};
}

}  // namespace tamsel::tools::blf

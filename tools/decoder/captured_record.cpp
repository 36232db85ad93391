#include "decoder/captured_record.h"

namespace tamsel::tools {

Source SourceOfType(std::uint8_t type) {
    return type <= 4 ? static_cast<Source>(type) : Source::Other;
}

std::int64_t RecordTimeMs(std::uint32_t timestamp, Clock clock) {
    if (clock == Clock::RawTick) return timestamp;
    return static_cast<std::int32_t>(timestamp);
}

}  // namespace tamsel::tools

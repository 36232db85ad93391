// Values that several tools take on their command lines: identifiers, sizes.
// Each parser answers nullopt (or false) for any text it cannot use whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::tools {

// "2016" or "0x7E0" (decimal, or hex after 0x; no octal), at most `limit`.
std::optional<std::uint64_t> ParseDecimalOrHex(const std::string& text, std::uint64_t limit);
// "64M", "512k", "1G", "1048576": bytes, with binary K, M, G (KiB, MiB, GiB).
// A size too large to count in 64 bits reads as the largest count: larger than
// any memory, so that the caller refuses it as too large, not as malformed.
std::optional<std::uint64_t> ParseByteSize(const std::string& text);
// A --buffer size: as ParseByteSize, at least 2M.
std::optional<std::uint64_t> ParseBufferSize(const std::string& text);
// A --ccp-ids pair "MASTER,SLAVE", each as ParseDecimalOrHex, 29 bits at most.
bool ParseCcpIds(const std::string& text, std::uint32_t* master, std::uint32_t* slave);

}  // namespace tamsel::tools

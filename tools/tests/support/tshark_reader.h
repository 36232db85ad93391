// Reads a capture back with tshark, the judge of our pcapng files.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tamsel::tools::test {

bool TsharkAvailable();

// One object per frame, each field name mapped to its first value as text
// (absent fields are missing), from `tshark -r PATH -T json -e FIELD...`.
std::vector<nlohmann::json> TsharkFrames(const std::string& path, const std::vector<std::string>& fields);

}  // namespace tamsel::tools::test

// JSON lines back into objects.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tamsel::tools::test {

std::vector<nlohmann::json> ParseJsonl(const std::string& text);

}  // namespace tamsel::tools::test

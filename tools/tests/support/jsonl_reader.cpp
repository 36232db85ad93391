#include "support/jsonl_reader.h"

#include <sstream>

namespace tamsel::tools::test {

std::vector<nlohmann::json> ParseJsonl(const std::string& text) {
    std::vector<nlohmann::json> objects;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) objects.push_back(nlohmann::json::parse(line));
    return objects;
}

}  // namespace tamsel::tools::test

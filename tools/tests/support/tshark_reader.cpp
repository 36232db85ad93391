#include "support/tshark_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tamsel::tools::test {

bool TsharkAvailable() { return std::system("tshark -v >/dev/null 2>&1") == 0; }

std::vector<nlohmann::json> TsharkFrames(const std::string& path, const std::vector<std::string>& fields) {
    std::string command = "tshark -r '" + path + "' -T json";
    for (const std::string& field : fields) command += " -e " + field;
    command += " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run tshark";
        return {};
    }
    std::string output;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0) {
        ADD_FAILURE() << "tshark failed on " << path << " (status " << status << ")";
        return {};
    }
    std::vector<nlohmann::json> frames;
    const nlohmann::json parsed = nlohmann::json::parse(output, nullptr, false);
    if (!parsed.is_array()) {
        ADD_FAILURE() << "tshark gave no JSON array: " << output.substr(0, 200);
        return {};
    }
    for (const nlohmann::json& packet : parsed) {
        nlohmann::json frame = nlohmann::json::object();
        for (const auto& [name, values] : packet["_source"]["layers"].items()) {
            if (values.is_array() && !values.empty()) frame[name] = values[0];
        }
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace tamsel::tools::test

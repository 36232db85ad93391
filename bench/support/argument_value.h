// The benchmarks' arguments are --name=value or --flag.
#pragma once

#include <string>

namespace tamsel::bench {

// True when `arg` is --name=VALUE; *value is then VALUE.
inline bool ArgumentValue(const std::string& arg, const char* name, std::string* value) {
    const std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    *value = arg.substr(prefix.size());
    return true;
}

}  // namespace tamsel::bench

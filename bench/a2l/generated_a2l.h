// A large A2L made up for the benchmark, shaped as an ECU supplier's file:
// conversions and their tables, record layouts, measurements with FORMAT and
// IF_DATA, characteristics, groups and comments, in about the proportions of
// a real one.
#pragma once

#include <cstddef>
#include <string>

namespace tamsel::bench {

struct GeneratedA2l {
    std::string text;
    std::size_t measurements = 0;
    std::size_t characteristics = 0;
};

// At least `bytes` long.
GeneratedA2l GenerateA2l(std::size_t bytes);

}  // namespace tamsel::bench

// What reading one A2L may take at most: bounds that a hostile or broken file
// meets long before the machine's memory or the call stack does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel::tools::a2l {

// Past each, the A2L is refused; past the last, the rest of the symbols are
// left out with a warning.
struct ParseLimits {
    int mostIncludeDepth = 8;            // files open at once, the first one included
    int mostIncludes = 256;              // /include lines followed in all
    std::uint64_t mostBytes = 1u << 30;  // of every text read together
    // An INSTANCE of an array of structures becomes a symbol per element and
    // component.
    std::size_t mostLaidOutSymbols = 1000000;
};

}  // namespace tamsel::tools::a2l

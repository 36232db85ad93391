// Many calls in this one process, for tracing tools: `strace -c -f` over a run
// with a large count shows the same system calls as one with a count of 0, so the
// calls themselves make none. Also checks that the calls map nothing and allocate
// nothing.
#pragma once

#include <cstdint>

namespace tamsel::bench {

// Returns 0 when every call behaved (logged, drained, nothing mapped or allocated).
int ProbeCalls(std::uint64_t calls);

}  // namespace tamsel::bench

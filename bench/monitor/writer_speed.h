// How fast the monitor's output side formats, without the library: records
// made in memory, decoded and written in each format into a sink that writes
// to /dev/null, as the output thread does.
#pragma once

#include <cstdint>
#include <string>

#include "output/record_writer.h"

namespace tamsel::bench::monitor {

// 64-byte DAQ packets of no known layout (shown as today); DAQ packets of 8
// entries of 1 to 4 bytes and a timestamp, decoded by their configuration
// (decoded once, first); the 64-byte packets decoded into 8 entries of 8 and
// 7 bytes, as --decoding's capacity run has them; a calibration session's mix.
enum class Workload { Daq64, Daq8Entries, Daq64Decoded, CommandMix };

struct WriterSpeed {
    double recordsPerSecond = 0;
    double bytesPerRecord = 0;
    // Heap allocations per record once running (after a first pass that lets
    // the buffers grow).
    double allocationsPerRecord = 0;
};

WriterSpeed MeasureWriter(tools::OutputFormat format, Workload workload, std::uint64_t records, int repetitions);

const char* WorkloadName(Workload workload);

}  // namespace tamsel::bench::monitor

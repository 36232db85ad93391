// tamsel-a2l-bench: how long the A2L parser takes over a large file. It
// generates an A2L of --megabytes (50 by default), writes it to a scratch
// file and parses that file --repeat times (5), as tamsel-monitor --a2l
// would, printing each time, the fastest and the median, the rate, and what
// the model holds. The target is a 50 MB file in under 2 s; it prints the
// figure and judges nothing. Then the decoder's cost per DAQ packet with and
// without an A2L (--decode-packets, 2000000). --smoke parses 1 MB once and
// decodes 10000 packets, and checks only that every generated symbol was read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decoder/a2l/parser.h"
#include "decode_speed.h"
#include "generated_a2l.h"
#include "support/argument_value.h"

namespace {

using tamsel::bench::ArgumentValue;
namespace a2l = tamsel::tools::a2l;

// The peak resident size, where the system says it (Linux); 0 elsewhere.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: tamsel-a2l-bench [--megabytes=N] [--repeat=N] [--decode-packets=N] [--smoke]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = 50;
    int repeat = 5;
    long decodePackets = 2000000;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (ArgumentValue(arg, "--megabytes", &value)) {
            megabytes = std::stod(value);
        } else if (ArgumentValue(arg, "--repeat", &value)) {
            repeat = std::max(1, std::stoi(value));
        } else if (ArgumentValue(arg, "--decode-packets", &value)) {
            decodePackets = std::max(1L, std::stol(value));
        } else if (arg == "--smoke") {
            smoke = true;
        } else {
            return Usage();
        }
    }
    if (smoke) {
        megabytes = 1;
        repeat = 1;
        decodePackets = 10000;
    }
    const tamsel::bench::GeneratedA2l generated =
        tamsel::bench::GenerateA2l(static_cast<std::size_t>(megabytes * 1000 * 1000));
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tamsel-a2l-bench-" + std::to_string(generated.text.size()) + ".a2l");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(generated.text.data(), static_cast<std::streamsize>(generated.text.size()));
        if (!out) {
            std::fprintf(stderr, "tamsel-a2l-bench: cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    std::printf("A2L of %.1f MB (%zu bytes): %zu measurements, %zu characteristics\n",
                generated.text.size() / 1e6, generated.text.size(), generated.measurements,
                generated.characteristics);

    std::vector<double> seconds;
    int failures = 0;
    for (int run = 0; run < repeat; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const a2l::ParseResult result = a2l::ParseA2lFile(path.generic_u8string());
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds.push_back(took);
        if (!result.Ok()) {
            std::fprintf(stderr, "tamsel-a2l-bench: refused: %s\n", result.error->Text().c_str());
            ++failures;
            continue;
        }
        const a2l::Model& model = *result.model;
        std::printf("  run %d: %.3f s (%.0f MB/s), %zu measurements, %zu characteristics, %zu warnings\n", run + 1,
                    took, generated.text.size() / 1e6 / took, model.MeasurementCount(), model.CharacteristicCount(),
                    result.warnings.size() + result.warningsLeftOut);
        if (model.MeasurementCount() != generated.measurements ||
            model.CharacteristicCount() != generated.characteristics || !result.warnings.empty()) {
            std::fprintf(stderr, "tamsel-a2l-bench: the model holds other than what was generated\n");
            ++failures;
        }
    }
    std::filesystem::remove(path);
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    std::printf("parse: fastest %.3f s, median %.3f s of %d; peak resident %ld MiB\n", sorted.front(),
                sorted[sorted.size() / 2], repeat, PeakResidentKiB() / 1024);
    if (!tamsel::bench::MeasureDecodeSpeed(decodePackets)) {
        std::fprintf(stderr, "tamsel-a2l-bench: the DAQ packet did not decode into its signals\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

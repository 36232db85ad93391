// The figures of a whole tamsel-bench run: the side-by-side tables, the targets
// with what was measured against them, and the same figures as JSON.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/runner.h"

namespace tamsel::bench {

struct Measurement {
    PayloadKind payload;
    std::uint32_t producers;
    TransportKind transport;
    bool hasSaturated = false;
    RunResult saturated;            // the middle run by delivered records when repeated
    std::vector<double> saturatedRates;  // delivered/s of every run, lowest first
    bool hasCapacity = false;
    CapacityResult capacity;
};

struct RunSummary {
    std::string machine;
    double secondsPerRun = 0;
    std::vector<Measurement> measurements;
    std::vector<std::string> libraryMappings;
    std::string allocationScope;
};

// Records per second as the tables print them: 2.26M, 880.0k, 950.
std::string Rate(double perSecond);

void PrintTables(std::FILE* out, const RunSummary& summary);
// Returns the number of targets missed.
int PrintTargets(std::FILE* out, const RunSummary& summary);
bool WriteJson(const std::string& path, const RunSummary& summary);

}  // namespace tamsel::bench

// What tamsel-bench needs from the operating system, one file per OS: the shared
// clock, CPU time, sleeping, a block of memory shared with its child processes,
// and starting itself again as a child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::bench {

// Nanoseconds of a clock that every process on the machine reads alike, so a
// time written by one process can be subtracted from a time read by another.
std::uint64_t NowNs();
void SleepUntilNs(std::uint64_t deadline);
void CpuRelax();

struct CpuTimes {
    std::uint64_t userNs = 0;
    std::uint64_t systemNs = 0;
    std::uint64_t voluntarySwitches = 0;  // 0 where the platform does not count them
};
CpuTimes ProcessCpuTimes();

// Once per process: finer sleeps, raised queue limits, and the like.
void PrepareProcess();

// Memory shared between the coordinator and its children. The token names it on
// a child's command line.
struct SharedBlock {
    void* memory = nullptr;
    std::string token;
};
bool CreateSharedBlock(std::size_t size, SharedBlock* block);
bool OpenSharedBlock(const std::string& token, std::size_t size, SharedBlock* block);
void ReleaseSharedBlock(SharedBlock* block, std::size_t size);

// A child process: its pid on Linux, its process handle on Windows, where a
// handle is as wide as a pointer and does not fit a 32-bit long.
using ChildId = std::intptr_t;

// Starts this executable again with `args`; returns a child id, or -1.
ChildId SpawnSelf(const std::vector<std::string>& args);
// Waits for a child; its exit code, or -1 when it failed to run or was killed.
int WaitChild(ChildId child);
// Ends a child that no longer answers.
void KillChild(ChildId child);

// The part of this process's address space that the library mapped: one line per
// mapping (name and size), for the report. Empty where the platform cannot list it.
std::vector<std::string> MappingsNamed(const char* fragment);
std::size_t MappingCount();

// Processor model and count, for the report.
std::string CpuModel();
unsigned CpuCount();

}  // namespace tamsel::bench

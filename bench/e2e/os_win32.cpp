/*
 * Provides the same operating system layer on Windows. The control block is a named section: its
 * name is the token, and a child opens it by that name, so no handles have to be inherited.
 * SpawnSelf returns the process handle as the child id, and WaitChild closes it, so KillChild may
 * only be called before the wait. Times come from the performance counter, which SleepUntilNs
 * reads again after each sleep or yield.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/os.h"

namespace tamsel::bench {
namespace {

// The counter's frequency is fixed at boot, so it is asked for once per process and kept.
std::uint64_t Frequency() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    return frequency;
}

// A FILETIME counts units of 100 ns in two 32-bit halves: 10,000,000 units make one second.
std::uint64_t FileTimeNs(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<std::uint64_t>(v.QuadPart) * 100u;
}

}  // namespace

// The performance counter is one counter for the whole machine.
std::uint64_t NowNs() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const std::uint64_t ticks = static_cast<std::uint64_t>(c.QuadPart);
    const std::uint64_t f = Frequency();
    // Whole seconds and the remainder are converted apart, since ticks * 1000000000 would overflow
    // 64 bits after about half an hour of uptime at 10 MHz. At that rate 25,000,005 ticks give
    // 2,000,000,000 + 500,000,500 ns.
    return ticks / f * 1000000000u + ticks % f * 1000000000u / f;
}

// Sleep() has millisecond steps at best: the last stretch is spent yielding.
void SleepUntilNs(std::uint64_t deadline) {
    for (;;) {
        std::uint64_t now = NowNs();
        if (now >= deadline) return;
        std::uint64_t left = deadline - now;
        if (left > 2000000) {
            // Sleeps a millisecond less than the whole milliseconds left, as Sleep may overrun:
            // 5.4 ms left sleeps 4. The 2 ms threshold keeps the argument at 1 or more.
            Sleep(static_cast<DWORD>(left / 1000000 - 1));
        } else {
            SwitchToThread();
        }
    }
}

void CpuRelax() { YieldProcessor(); }

CpuTimes ProcessCpuTimes() {
    FILETIME created, exited, kernel, user;
    CpuTimes times;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        times.userNs = FileTimeNs(user);
        times.systemNs = FileTimeNs(kernel);
    }
    return times;
}

void PrepareProcess() {}

bool CreateSharedBlock(std::size_t size, SharedBlock* block) {
    static unsigned serial = 0;
    char name[96];
    // The process id and serial keep names apart between benchmarks running together and between
    // blocks of one run; creating a section under a name in use would open the existing one.
    std::snprintf(name, sizeof name, "tamsel-bench-control-%lu-%u", GetCurrentProcessId(), ++serial);
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file, which starts out zeroed.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(size), name);
    if (!mapping) return false;
    void* memory = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
    if (!memory) {
        CloseHandle(mapping);
        return false;
    }
    // The mapping handle stays open for as long as the coordinator runs: the
    // children open it by name.
    block->memory = memory;
    block->token = name;
    return true;
}

bool OpenSharedBlock(const std::string& token, std::size_t size, SharedBlock* block) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, token.c_str());
    if (!mapping) return false;
    void* memory = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
    if (!memory) return false;
    block->memory = memory;
    block->token = token;
    return true;
}

void ReleaseSharedBlock(SharedBlock* block, std::size_t) {
    if (block->memory) UnmapViewOfFile(block->memory);
    block->memory = nullptr;
}

ChildId SpawnSelf(const std::vector<std::string>& args) {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    // A result equal to the buffer size means the path was cut short, so nothing is started.
    if (n == 0 || n >= sizeof self) return -1;
    // The quotes keep a path with spaces together as the child's argv[0].
    std::string command = std::string("\"") + self + "\"";
    for (const auto& a : args) command += " " + a;  // our arguments carry no spaces
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    // Only the process handle is needed for waiting and killing.
    CloseHandle(process.hThread);
    return reinterpret_cast<ChildId>(process.hProcess);
}

int WaitChild(ChildId child) {
    HANDLE process = reinterpret_cast<HANDLE>(child);
    DWORD code = 1;
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) code = 1;
    CloseHandle(process);
    return static_cast<int>(code);
}

// The 1 becomes the exit code that WaitChild then returns.
void KillChild(ChildId child) { TerminateProcess(reinterpret_cast<HANDLE>(child), 1); }

// Named sections have no file name to list.
std::vector<std::string> MappingsNamed(const char*) { return {}; }

std::size_t MappingCount() {
    std::size_t count = 0;
    MEMORY_BASIC_INFORMATION info;
    // Steps from region to region until VirtualQuery fails past the end of user space. MEM_MAPPED
    // leaves out private memory and loaded images.
    for (char* p = nullptr; VirtualQuery(p, &info, sizeof info) == sizeof info;
         p = static_cast<char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_MAPPED) ++count;
        if (info.RegionSize == 0) break;
    }
    return count;
}

std::string CpuModel() {
    const char* id = std::getenv("PROCESSOR_IDENTIFIER");
    return id ? id : "unknown";
}

unsigned CpuCount() { return std::thread::hardware_concurrency(); }

}  // namespace tamsel::bench

// Windows, and Wine: a Wine process is a Linux process too, and its files are
// Linux's (Wine's own call turns a Linux path into one it opens), so the Wine
// server's CPU time is read where Linux keeps it, in /proc.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <sstream>

#include "bench_os.h"
#include "e2e/os.h"
#include "os/win32_text.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tamsel::bench::monitor {
namespace {

using tools::os::win32::Utf8;

std::uint64_t FileTimeNs(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<std::uint64_t>(v.QuadPart) * 100u;
}

template <typename Function>
Function NtdllFunction(const char* name) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

// Wine's own: the name under which a Windows program opens a Linux path.
// (HeapAlloc'ed; nullptr outside Wine.)
using DosFileNameCall = WCHAR*(__cdecl*)(const char*);

DosFileNameCall DosFileName() {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 ? reinterpret_cast<DosFileNameCall>(
                          reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_dos_file_name")))
                    : nullptr;
}

std::wstring DosName(const std::string& linuxPath) {
    const DosFileNameCall call = DosFileName();
    WCHAR* name = call ? call(linuxPath.c_str()) : nullptr;
    if (name == nullptr) return {};
    std::wstring copy = name;
    HeapFree(GetProcessHeap(), 0, name);
    return copy;
}

// A Linux file whole (the files of /proc tell no size: read to the end).
std::optional<std::string> ReadLinuxFile(const std::string& linuxPath) {
    const std::wstring name = DosName(linuxPath);
    if (name.empty()) return std::nullopt;
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
}

std::vector<std::string> LinuxFolder(const std::string& linuxPath) {
    std::vector<std::string> names;
    const std::wstring name = DosName(linuxPath);
    if (name.empty()) return names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((name + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (found.cFileName[0] != L'.') names.push_back(Utf8(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// The Wine prefix a Linux process names in its environment: WINEPREFIX, or
// the default ~/.wine.
std::string PrefixOf(const std::string& environment) {
    std::string home;
    std::istringstream entries(environment);
    std::string entry;
    while (std::getline(entries, entry, '\0')) {
        if (entry.rfind("WINEPREFIX=", 0) == 0) return entry.substr(11);
        if (entry.rfind("HOME=", 0) == 0) home = entry.substr(5);
    }
    return home + "/.wine";
}

std::optional<std::uint64_t> LinuxProcessCpuNs(const std::string& pid) {
    std::uint64_t total = 0;
    bool any = false;
    for (const std::string& task : LinuxFolder("/proc/" + pid + "/task")) {
        const std::optional<std::string> stat = ReadLinuxFile("/proc/" + pid + "/task/" + task + "/schedstat");
        if (!stat) continue;
        total += std::strtoull(stat->c_str(), nullptr, 10);
        any = true;
    }
    return any ? std::optional<std::uint64_t>(total) : std::nullopt;
}

}  // namespace

std::string SystemName() {
    if (const auto version = NtdllFunction<const char* (*)()>("wine_get_version")) {
        return std::string("Wine ") + version() + " (on Linux)";
    }
    // GetVersionEx tells a program without a manifest Windows 8; ntdll tells the truth.
    using GetVersionNumbers = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    DWORD major = 0, minor = 0, build = 0;
    if (const auto numbers = NtdllFunction<GetVersionNumbers>("RtlGetNtVersionNumbers")) numbers(&major, &minor, &build);
    return "Windows " + std::to_string(major) + "." + std::to_string(minor) + " build " +
           std::to_string(build & 0xFFFF);
}

std::string ScratchDirectory() {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH) return ".";
    std::string folder = Utf8(path, static_cast<int>(length));
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

const char* NullDevice() { return "NUL"; }

bool UnderWine() { return NtdllFunction<const char* (*)()>("wine_get_version") != nullptr; }

namespace {

// The process's times as the system's list of processes has them. Wine fills
// it from Linux's account of each of the process's threads.
std::optional<std::uint64_t> ListedProcessCpuNs(DWORD pid) {
    using QuerySystemInformation = LONG(WINAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    const auto query = NtdllFunction<QuerySystemInformation>("NtQuerySystemInformation");
    if (query == nullptr) return std::nullopt;
    constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<std::uint8_t> list(1u << 20);
    for (;;) {
        ULONG needed = 0;
        const LONG status = query(SystemProcessInformation, list.data(), static_cast<ULONG>(list.size()), &needed);
        if (status == kLengthMismatch) {
            list.resize(std::max<std::size_t>(list.size() * 2, needed + 65536));
            continue;
        }
        if (status != 0) return std::nullopt;
        break;
    }
    for (std::size_t at = 0;;) {
        const auto* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(list.data() + at);
        if (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(process->UniqueProcessId)) == pid) {
            return static_cast<std::uint64_t>(process->KernelTime.QuadPart + process->UserTime.QuadPart) * 100u;
        }
        if (process->NextEntryOffset == 0) return std::nullopt;
        at += process->NextEntryOffset;
    }
}

}  // namespace

std::optional<std::uint64_t> ProcessCpuNs(int pid) {
    // Wine's GetProcessTimes of another process counts a sliver of its time
    // (0.02 s of the 0.45 s that Linux counted for an idle monitor's 5 s).
    if (UnderWine()) return ListedProcessCpuNs(static_cast<DWORD>(pid));
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return std::nullopt;
    FILETIME created, exited, kernel, user;
    const bool ok = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    if (!ok) return std::nullopt;
    return FileTimeNs(kernel) + FileTimeNs(user);
}

std::optional<std::uint64_t> WineServerCpuNs(std::string* how) {
    if (!UnderWine()) return std::nullopt;
    const std::optional<std::string> ownEnvironment = ReadLinuxFile("/proc/self/environ");
    if (!ownEnvironment) {
        *how = "cannot read this process's /proc/self/environ through Wine";
        return std::nullopt;
    }
    const std::string prefix = PrefixOf(*ownEnvironment);
    std::string server;
    for (const std::string& pid : LinuxFolder("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::optional<std::string> name = ReadLinuxFile("/proc/" + pid + "/comm");
        if (!name || name->rfind("wineserver", 0) != 0) continue;
        const std::optional<std::string> environment = ReadLinuxFile("/proc/" + pid + "/environ");
        if (environment && PrefixOf(*environment) == prefix) {
            server = pid;
            *how = "Linux pid " + pid + ", " + name->substr(0, name->find('\n')) + " of the prefix " + prefix +
                   ", its threads' run time in /proc/" + pid + "/task/*/schedstat";
            break;
        }
    }
    if (server.empty()) {
        *how = "no wineserver process of the prefix " + prefix + " in /proc";
        return std::nullopt;
    }
    return LinuxProcessCpuNs(server);
}

const char* PlainSleepName() { return "Sleep(1)"; }

void PlainSleepOneMillisecond() { Sleep(1); }

std::string NapTimerNote() {
    std::string note;
    const HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer != nullptr) {
        CloseHandle(timer);
        note = "a high-resolution waitable timer";
    } else {
        note = "no high-resolution waitable timer here: an ordinary one, with timeBeginPeriod(1) while napping";
    }
    // In 100 ns units: the coarsest period, the finest, and the one in force.
    using QueryTimerResolution = LONG(WINAPI*)(ULONG*, ULONG*, ULONG*);
    ULONG coarsest = 0, finest = 0, current = 0;
    if (const auto query = NtdllFunction<QueryTimerResolution>("NtQueryTimerResolution");
        query != nullptr && query(&coarsest, &finest, &current) == 0) {
        char period[160];
        std::snprintf(period, sizeof period, "; the system's timer period now %.3f ms (%.3f ms at the coarsest)",
                      current / 1e4, coarsest / 1e4);
        note += period;
    }
    return note;
}

std::vector<LockCost> MeasureLockCosts(std::uint32_t pairs) {
    std::vector<LockCost> costs;
    // A mutex of this benchmark's own, named as the library's is: a kernel
    // object, each wait and release a system call (under Wine, a round trip
    // to the Wine server).
    const std::wstring name = L"tamsel-monitor-bench-mutex-" + std::to_wstring(GetCurrentProcessId());
    if (const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str())) {
        const double ns = FastestRound(pairs, [&] {
            WaitForSingleObject(mutex, INFINITE);
            ReleaseMutex(mutex);
        });
        costs.push_back({"named mutex, WaitForSingleObject + ReleaseMutex", ns, true});
        CloseHandle(mutex);
    }
    SRWLOCK lock = SRWLOCK_INIT;
    costs.push_back({"SRW lock (one process only), for comparison", FastestRound(pairs, [&] {
                         AcquireSRWLockExclusive(&lock);
                         ReleaseSRWLockExclusive(&lock);
                     })});
    return costs;
}

}  // namespace tamsel::bench::monitor

/*
 * Provides the benchmark's operating system layer on Linux. The coordinator creates the control
 * block as a memfd whose descriptor number is the token; SpawnSelf starts the same executable with
 * that descriptor inherited, and the child maps it again through OpenSharedBlock. PrepareProcess
 * should come before the first SleepUntilNs, because it records the timer slack which each sleep
 * puts back. A child id is a pid that stays valid until WaitChild reaps it, and the report's
 * figures are read from /proc.
 */
#include "e2e/os.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace tamsel::bench {

// Must stay on the same clock as SleepUntilNs, whose deadlines are absolute values computed from
// this one.
std::uint64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

namespace {
// The thread's own timer slack, as a producer process has it (50 us by default).
// The library's naps sleep with it, as in any producer; only the benchmark's
// own sleeps are made exact (below).
unsigned long gDefaultSlackNs = 50000;
}  // namespace

// Splits the deadline because tv_nsec must stay below one second: 2,500,000,000 becomes 2 s and
// 500,000,000 ns. A deadline already past returns at once.
void SleepUntilNs(std::uint64_t deadline) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline / 1000000000u);
    ts.tv_nsec = static_cast<long>(deadline % 1000000000u);
    // The default slack would turn the paced producers' short sleeps into
    // bursts much coarser than the pacing asks for.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // The deadline is absolute, so a sleep cut short by a signal can restart with the same ts and
    // not drift. The error comes back as the result, not in errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    // Slack belongs to the calling thread, so neither change touches the sleeps of other threads.
    prctl(PR_SET_TIMERSLACK, gDefaultSlackNs, 0UL, 0UL, 0UL);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

static std::uint64_t ToNs(const timeval& tv) {
    return static_cast<std::uint64_t>(tv.tv_sec) * 1000000000u + static_cast<std::uint64_t>(tv.tv_usec) * 1000u;
}

// RUSAGE_SELF adds up all threads of this process but leaves out its children, so each process has
// to read its own times.
CpuTimes ProcessCpuTimes() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    CpuTimes times;
    times.userNs = ToNs(usage.ru_utime);
    times.systemNs = ToNs(usage.ru_stime);
    times.voluntarySwitches = static_cast<std::uint64_t>(usage.ru_nvcsw);
    return times;
}

void PrepareProcess() {
    const int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    if (slack > 0) gDefaultSlackNs = static_cast<unsigned long>(slack);
    // The POSIX queue peer is sized in bytes like the capture ring; the per-user
    // byte limit (800 KiB by default) would not hold it with the kernel's
    // per-message overhead. Raising it needs privilege; without, the peer says so.
    rlimit limit{64u << 20, 64u << 20};
    rlimit current;
    if (getrlimit(RLIMIT_MSGQUEUE, &current) == 0 && current.rlim_cur < limit.rlim_cur) {
        // Raising the hard limit needs privilege. If that is refused, the soft limit is still
        // lifted as far as the existing hard limit, which any process may do.
        if (setrlimit(RLIMIT_MSGQUEUE, &limit) != 0 && current.rlim_max > current.rlim_cur) {
            current.rlim_cur = current.rlim_max;
            setrlimit(RLIMIT_MSGQUEUE, &current);
        }
    }
}

bool CreateSharedBlock(std::size_t size, SharedBlock* block) {
    int fd = memfd_create("tamsel-bench-control", 0);  // inherited by the children
    if (fd < 0) return false;
    // A new memfd has length zero, and touching a mapping beyond the end of its file raises
    // SIGBUS. The bytes added here read as zero.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return false;
    }
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return false;
    }
    block->memory = memory;
    block->token = std::to_string(fd);
    return true;
}

bool OpenSharedBlock(const std::string& token, std::size_t size, SharedBlock* block) {
    int fd = std::atoi(token.c_str());
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return false;
    // The mapping outlives the descriptor, so the child no longer needs it.
    close(fd);
    block->memory = memory;
    block->token = token;
    return true;
}

void ReleaseSharedBlock(SharedBlock* block, std::size_t size) {
    if (block->memory) munmap(block->memory, size);
    block->memory = nullptr;
}

ChildId SpawnSelf(const std::vector<std::string>& args) {
    std::vector<std::string> all;
    all.push_back("/proc/self/exe");
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Takes pointers into the strings, so `all` must be complete by now; growing it later could
    // move them.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return static_cast<ChildId>(pid);
}

// Reaps the child, so call it once per id. Death by a signal, KillChild included, gives -1.
int WaitChild(ChildId child) {
    int status = 0;
    while (waitpid(static_cast<pid_t>(child), &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only sends the signal; the child remains a zombie until WaitChild collects it.
void KillChild(ChildId child) { kill(static_cast<pid_t>(child), SIGKILL); }

std::vector<std::string> MappingsNamed(const char* fragment) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(fragment) == std::string::npos) continue;
        unsigned long begin = 0, end = 0;
        // A range of 7f0000000000-7f0000004000 is 0x4000 bytes and is reported as 16 KiB.
        std::sscanf(line.c_str(), "%lx-%lx", &begin, &end);
        auto slash = line.find('/');
        std::string name = slash == std::string::npos ? line : line.substr(slash);
        found.push_back(name + " (" + std::to_string((end - begin) / 1024) + " KiB)");
    }
    return found;
}

std::size_t MappingCount() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::size_t n = 0;
    while (std::getline(maps, line)) ++n;
    return n;
}

std::string CpuModel() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            // Skips the colon and the blank after it.
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "unknown";
}

unsigned CpuCount() { return std::thread::hardware_concurrency(); }

}  // namespace tamsel::bench

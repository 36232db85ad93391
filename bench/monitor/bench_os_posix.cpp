/*
 * Answers the monitor benchmark's questions about the system with POSIX calls and Linux's /proc.
 * The functions share no state and can be called in any order; a figure that cannot be had comes
 * back as an empty optional.
 */
#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "bench_os.h"
#include "e2e/os.h"

namespace tamsel::bench::monitor {

std::string SystemName() {
    utsname name{};
    return ::uname(&name) == 0 ? std::string(name.sysname) + " " + name.release : "unknown";
}

std::string ScratchDirectory() {
    if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* temporary = std::getenv("TMPDIR");
    return temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
}

const char* NullDevice() { return "/dev/null"; }

// The scheduler's own account of each thread, finer than the clock ticks of
// /proc/PID/stat.
std::optional<std::uint64_t> ProcessCpuNs(int pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR* list = ::opendir(tasks.c_str());
    // Without this folder, as when the process is gone, there is no figure, rather than a zero.
    if (list == nullptr) return std::nullopt;
    std::uint64_t total = 0;
    while (const dirent* task = ::readdir(list)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream stat(tasks + task->d_name + "/schedstat");
        std::uint64_t ns = 0;
        // The first number is the thread's time on a CPU in ns. A thread that ended after being
        // listed cannot be read and adds nothing.
        if (stat >> ns) total += ns;
    }
    ::closedir(list);
    return total;
}

bool UnderWine() { return false; }

std::optional<std::uint64_t> WineServerCpuNs(std::string*) { return std::nullopt; }

const char* PlainSleepName() { return "usleep(1000)"; }

void PlainSleepOneMillisecond() { ::usleep(1000); }

std::string NapTimerNote() { return "nanosleep, with the thread's timer slack at 1 us"; }

std::vector<LockCost> MeasureLockCosts(std::uint32_t pairs) {
    std::mutex mutex;
    // theLibrarysKind keeps its default of false, as this lock serves one process only.
    return {{"std::mutex (a futex, one process only), for comparison", FastestRound(pairs, [&] {
                 mutex.lock();
                 mutex.unlock();
             })}};
}

}  // namespace tamsel::bench::monitor

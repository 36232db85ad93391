#include "capacity.h"

#include "support/paced_producers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <tamsel.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace tamsel::bench::monitor {
namespace {

using bench::NowNs;
using bench::PacedOutcome;
using bench::PacedProducers;
using bench::SleepUntilNs;
using bench::WaitChild;

constexpr auto kChildTimeout = std::chrono::seconds(120);

// The bare consumer's own counts, shared with the benchmark.
struct BareShared {
    std::atomic<int> ready{0};
    std::atomic<int> stop{0};
    std::atomic<std::uint64_t> taken{0};
    std::atomic<std::uint64_t> markers{0};
};

[[noreturn]] void BareConsumer(BareShared* shared) {
    ClearBuffer();
    CaptureOptions(1, 1, 1, 0);
    static std::uint8_t payload[65535];
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t timestamp = 0;
    std::uint64_t taken = 0, markers = 0;
    shared->ready.fetch_add(1);
    // Nothing but the take, until told to stop and the ring is empty.
    for (;;) {
        const std::int32_t result = GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp);
        if (result > 0) {
            ++taken;
        } else if (result < 0) {
            ++markers;
        } else if (shared->stop.load(std::memory_order_relaxed) != 0) {
            break;
        }
    }
    CaptureOptions(0, 1, 1, 0);
    shared->taken = taken;
    shared->markers = markers;
    _exit(0);
}

// A monitor process with its standard error on a pipe, read line by line.
class MonitorProcess {
public:
    bool Start(const std::string& path, const std::vector<std::string>& args) {
        int errPipe[2];
        if (::pipe2(errPipe, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        std::vector<std::string> copy = {path};
        copy.insert(copy.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : copy) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(errPipe[1]);
        errFd_ = errPipe[0];
        return rc == 0;
    }
    ~MonitorProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (errFd_ >= 0) ::close(errFd_);
    }
    // Reads standard error until `text` appears in it, or it closes.
    bool WaitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
        while (stderr_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) return false;
        }
        return true;
    }
    // Stops it with SIGINT and waits for it; true when it exited with 0.
    bool Stop() {
        ::kill(pid_, SIGINT);
        while (ReadSome(1000)) {
        }
        const bool ok = WaitChild(pid_, kChildTimeout);
        pid_ = -1;
        return ok;
    }
    pid_t Pid() const { return pid_; }
    const std::string& Stderr() const { return stderr_; }

private:
    bool ReadSome(int timeoutMs) {
        pollfd waiting{errFd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) return true;
        if (ready == 0) return true;
        char text[4096];
        const ssize_t n = ::read(errFd_, text, sizeof text);
        if (n <= 0) return false;
        stderr_.append(text, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int errFd_ = -1;
    std::string stderr_;
};

std::vector<std::string> MonitorArgs(const Consumer& consumer) {
    std::vector<std::string> args = {"--clear", "--daq", "--quiet", "--format", consumer.format, "--output",
                                     consumer.output};
    args.insert(args.end(), consumer.extraArgs.begin(), consumer.extraArgs.end());
    return args;
}

}  // namespace

RunOutcome RunAtRate(const Consumer& consumer, const RunSettings& settings, double rate) {
    RunOutcome outcome;
    void* memory = ::mmap(nullptr, sizeof(BareShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        outcome.why = "mmap failed";
        return outcome;
    }
    BareShared* shared = new (memory) BareShared();
    struct Unmap {
        void* memory;
        ~Unmap() { ::munmap(memory, sizeof(BareShared)); }
    } unmap{memory};

    pid_t bare = -1;
    MonitorProcess monitor;
    if (consumer.bare) {
        bare = ::fork();
        if (bare == 0) BareConsumer(shared);
        while (shared->ready.load() < 1) SleepUntilNs(NowNs() + 100000);
    } else {
        if (!monitor.Start(settings.monitorPath, MonitorArgs(consumer)) ||
            !monitor.WaitFor("tamsel-monitor: capture on")) {
            outcome.why = "the monitor did not start: " + monitor.Stderr();
            return outcome;
        }
    }

    PacedProducers producers(settings.producers, rate, settings.seconds);
    producers.Start();
    PacedOutcome paced;
    bool ok = producers.Wait(&paced);

    if (consumer.bare) {
        shared->stop = 1;
        ok = WaitChild(bare, kChildTimeout) && ok;
        outcome.delivered = shared->taken;
        outcome.markers = shared->markers;
    } else {
        ok = monitor.Stop() && ok;
        std::smatch m;
        const std::string& text = monitor.Stderr();
        if (std::regex_search(text, m, std::regex(R"(tamsel-monitor: (\d+) records in .* (\d+) overflow run)"))) {
            outcome.delivered = std::stoull(m[1]);
            outcome.markers = std::stoull(m[2]);
            if (std::regex_search(text, m, std::regex(R"(the buffer filled up (\d+) time)"))) {
                outcome.timesBufferFull = std::stoull(m[1]);
            }
        } else {
            ok = false;
            outcome.why = "no summary from the monitor: " + text;
        }
        if (consumer.outputIsScratch) ::unlink(consumer.output.c_str());
    }
    outcome.accepted = paced.accepted;
    outcome.refused = paced.refused;
    outcome.offered = paced.offeredRate;
    outcome.keptUp = paced.keptUp;
    outcome.ran = ok;
    if (!ok && outcome.why.empty()) outcome.why = "a process of the run failed";
    // Every record accepted must have been taken, even when others were refused.
    if (ok && outcome.delivered != outcome.accepted) {
        outcome.ran = false;
        outcome.why = "the consumer reported " + std::to_string(outcome.delivered) + " records of " +
                      std::to_string(outcome.accepted) + " accepted";
    }
    return outcome;
}

std::vector<Capacity> SearchCapacities(const std::vector<Consumer>& consumers, const RunSettings& settings,
                                       double start, int bisectSteps, bool verbose) {
    struct Search {
        double good = 0, bad = 0, next = 0;
        int steps = 0;
        bool done = false;
    };
    std::vector<Search> searches(consumers.size());
    std::vector<Capacity> capacities(consumers.size());
    for (Search& search : searches) search.next = start;
    for (bool pending = true; pending;) {
        pending = false;
        for (std::size_t i = 0; i < consumers.size(); ++i) {
            Search& search = searches[i];
            Capacity& capacity = capacities[i];
            if (search.done) continue;
            RunOutcome outcome = RunAtRate(consumers[i], settings, search.next);
            ++capacity.runs;
            // A machine shared with other jobs stalls a consumer now and then:
            // a rate counts as lost only when a second run loses too.
            if (outcome.ran && outcome.keptUp && !outcome.Lossless() && settings.retryLosses) {
                if (verbose) {
                    std::fprintf(stderr, "  %-28s P=%u %9.0f/s: lost (%llu refused), once more\n",
                                 consumers[i].label.c_str(), settings.producers, search.next,
                                 static_cast<unsigned long long>(outcome.refused));
                }
                outcome = RunAtRate(consumers[i], settings, search.next);
                ++capacity.runs;
            }
            if (verbose) {
                std::fprintf(stderr, "  %-28s P=%u %9.0f/s: %s, %llu refused, %llu markers%s%s\n",
                             consumers[i].label.c_str(), settings.producers, search.next,
                             outcome.Lossless() ? "lossless" : "lost", static_cast<unsigned long long>(outcome.refused),
                             static_cast<unsigned long long>(outcome.markers),
                             outcome.timesBufferFull > 0 ? ", the monitor's buffer filled up" : "",
                             outcome.keptUp ? "" : " (producers fell behind)");
            }
            if (!outcome.ran) {
                capacity.failed = true;
                capacity.why = outcome.why;
                search.done = true;
                continue;
            }
            if (!outcome.keptUp && outcome.refused == 0) {
                // The producers cannot offer more: what they did offer was carried.
                capacity.producerBound = true;
                search.good = std::max(search.good, outcome.offered);
                search.done = true;
            } else if (outcome.Lossless()) {
                search.good = search.next;
            } else {
                search.bad = search.next;
            }
            if (!search.done) {
                if (search.bad == 0) {
                    search.next = search.good * 2;
                } else if (search.good == 0 && search.next <= start / 64) {
                    search.done = true;  // loses even at a trickle
                } else if (search.good == 0) {
                    search.next = search.bad / 2;
                } else if (search.steps++ < bisectSteps) {
                    search.next = (search.good + search.bad) / 2;
                } else {
                    search.done = true;
                }
            }
            capacity.lossless = search.good;
            pending = pending || !search.done;
        }
    }
    return capacities;
}

namespace {

// CPU time of every thread of a process so far, in ns (the scheduler's own
// account, finer than the clock ticks of /proc/PID/stat).
std::uint64_t ProcessCpuNs(pid_t pid) {
    std::uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR* list = ::opendir(tasks.c_str());
    if (list == nullptr) return 0;
    while (const dirent* task = ::readdir(list)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream stat(tasks + task->d_name + "/schedstat");
        std::uint64_t ns = 0;
        if (stat >> ns) total += ns;
    }
    ::closedir(list);
    return total;
}

double ShareOver(pid_t pid, double seconds) {
    const std::uint64_t before = ProcessCpuNs(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::uint64_t after = ProcessCpuNs(pid);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(after - before) / 1e9 / elapsed;
}

}  // namespace

double IdleMonitorCpuShare(const std::string& monitorPath, double seconds, std::string* why) {
    MonitorProcess monitor;
    if (!monitor.Start(monitorPath, {"--quiet", "--daq", "--output", "/dev/null"}) ||
        !monitor.WaitFor("tamsel-monitor: capture on")) {
        *why = "the monitor did not start: " + monitor.Stderr();
        return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the start-up and the first naps
    const double share = ShareOver(monitor.Pid(), seconds);
    monitor.Stop();
    return share;
}

double NapLoopCpuShare(double seconds) {
    const pid_t child = ::fork();
    if (child == 0) {
        const struct timespec nap = {0, 1000000};
        for (;;) nanosleep(&nap, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double share = ShareOver(child, seconds);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return share;
}

}  // namespace tamsel::bench::monitor

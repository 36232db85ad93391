#include "capacity.h"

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

constexpr std::uint32_t kMaxProducers = 16;
constexpr std::uint16_t kPayloadBytes = 64;
// A paced producer that is due no record sleeps at least this long.
constexpr std::uint64_t kPacingQuantumNs = 50000;
// A producer that offered less than this share of its rate did not keep up.
constexpr double kKeptUpShare = 0.98;
constexpr auto kChildTimeout = std::chrono::seconds(120);

struct Shared {
    std::atomic<int> ready{0};
    std::atomic<std::uint64_t> startNs{0};
    std::atomic<int> stop{0};
    std::atomic<std::uint64_t> accepted[kMaxProducers];
    std::atomic<std::uint64_t> refused[kMaxProducers];
    std::atomic<std::uint64_t> offered[kMaxProducers];
    std::atomic<std::uint64_t> taken{0};
    std::atomic<std::uint64_t> markers{0};
};

std::uint64_t NowNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

void SleepUntilNs(std::uint64_t when) {
    struct timespec at;
    at.tv_sec = static_cast<time_t>(when / 1000000000ull);
    at.tv_nsec = static_cast<long>(when % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

[[noreturn]] void Producer(Shared* shared, std::uint32_t index, std::uint32_t producers, double rate,
                           double seconds) {
    std::uint8_t packet[kPayloadBytes];
    for (std::size_t i = 0; i < sizeof packet; ++i) packet[i] = static_cast<std::uint8_t>(i * 13 + index);
    packet[0] = static_cast<std::uint8_t>(index);  // DAQ, packet identifier = producer
    shared->ready.fetch_add(1);
    std::uint64_t start;
    while ((start = shared->startNs.load()) == 0) SleepUntilNs(NowNs() + 100000);
    SleepUntilNs(start);
    const double perNs = rate / producers / 1e9;
    const std::uint64_t end = start + static_cast<std::uint64_t>(seconds * 1e9);
    std::uint64_t sequence = 0, accepted = 0, refused = 0;
    for (std::uint64_t now = NowNs(); now < end; now = NowNs()) {
        const auto due = static_cast<std::uint64_t>(static_cast<double>(now - start) * perNs) + 1;
        if (sequence >= due) {
            const auto next = start + static_cast<std::uint64_t>(static_cast<double>(sequence) / perNs);
            SleepUntilNs(std::max(next, now + kPacingQuantumNs));
            continue;
        }
        std::memcpy(packet + 1, &sequence, 4);
        if (AddXcpCommand(packet, kPayloadBytes, XcpFromSlave)) {
            ++accepted;
        } else {
            ++refused;
        }
        ++sequence;
    }
    shared->accepted[index] = accepted;
    shared->refused[index] = refused;
    shared->offered[index] = sequence;
    _exit(0);
}

[[noreturn]] void BareConsumer(Shared* shared) {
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

bool WaitChild(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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
        const bool ok = WaitChild(pid_);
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
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        outcome.why = "mmap failed";
        return outcome;
    }
    Shared* shared = new (memory) Shared();
    struct Unmap {
        void* memory;
        ~Unmap() { ::munmap(memory, sizeof(Shared)); }
    } unmap{memory};

    pid_t bare = -1;
    MonitorProcess monitor;
    if (consumer.bare) {
        bare = ::fork();
        if (bare == 0) BareConsumer(shared);
        while (shared->ready.load() < 1) SleepUntilNs(NowNs() + 100000);
        shared->ready = 0;
    } else {
        if (!monitor.Start(settings.monitorPath, MonitorArgs(consumer)) ||
            !monitor.WaitFor("tamsel-monitor: capture on")) {
            outcome.why = "the monitor did not start: " + monitor.Stderr();
            return outcome;
        }
    }

    std::vector<pid_t> producers;
    for (std::uint32_t i = 0; i < settings.producers; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) Producer(shared, i, settings.producers, rate, settings.seconds);
        producers.push_back(pid);
    }
    while (shared->ready.load() < static_cast<int>(settings.producers)) SleepUntilNs(NowNs() + 100000);
    shared->startNs = NowNs() + 20000000;  // all start together, 20 ms from now
    bool ok = true;
    for (const pid_t pid : producers) ok = WaitChild(pid) && ok;

    if (consumer.bare) {
        shared->stop = 1;
        ok = WaitChild(bare) && ok;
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
    std::uint64_t offered = 0;
    for (std::uint32_t i = 0; i < settings.producers; ++i) {
        outcome.accepted += shared->accepted[i];
        outcome.refused += shared->refused[i];
        offered += shared->offered[i];
    }
    outcome.offered = static_cast<double>(offered) / settings.seconds;
    outcome.keptUp = static_cast<double>(offered) >= kKeptUpShare * rate * settings.seconds;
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

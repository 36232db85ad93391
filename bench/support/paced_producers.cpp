/*
 * Forks processes that call AddXcpCommand at a set pace and adds up what they counted.
 * Constructor, children and Wait meet in one shared anonymous mapping: the children raise ready,
 * sleep until startNs is set, keep their counts in local variables while they run and store them
 * there just before they exit. The calls must come in the order constructor, Start, Wait, as a
 * child leaves its waiting loop only once Start has set the time.
 */
#include "support/paced_producers.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <tamsel.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

namespace tamsel::bench {
namespace {

// A paced producer that is due no record sleeps at least this long.
constexpr std::uint64_t kPacingQuantumNs = 50000;
// A producer that offered less than this share of its rate did not keep up.
constexpr double kKeptUpShare = 0.98;
constexpr auto kProducerTimeout = std::chrono::seconds(120);

}  // namespace

struct PacedProducers::Shared {
    std::atomic<int> ready{0};
    // Zero means that Start has not run yet; the children poll for another value.
    std::atomic<std::uint64_t> startNs{0};
    std::atomic<std::uint64_t> accepted[kMaxProducers];
    std::atomic<std::uint64_t> refused[kMaxProducers];
    std::atomic<std::uint64_t> offered[kMaxProducers];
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

bool WaitChild(pid_t pid, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // An error, such as no such child, is a failure; 0 means that the child still runs.
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void PacedProducers::Produce(Shared* shared, std::uint32_t index, std::uint32_t producers, double rate,
                             double seconds) {
    std::uint8_t packet[kDaqPayloadBytes];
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
        // The 1 makes record 0 due at the start itself. At 100000 records a second from 2
        // producers perNs is 0.00005, so 50000 ns after the start 2.5 is cut to 2 and 3 records
        // are due.
        const auto due = static_cast<std::uint64_t>(static_cast<double>(now - start) * perNs) + 1;
        if (sequence >= due) {
            const auto next = start + static_cast<std::uint64_t>(static_cast<double>(sequence) / perNs);
            // Sleeping the full quantum even when the next record is nearer means fewer wake-ups,
            // and the records that fall due meanwhile follow in a burst. With 3 sent in the
            // example above, the next is due at 60000 ns, but the sleep lasts until 100000 ns,
            // when 6 are due.
            SleepUntilNs(std::max(next, now + kPacingQuantumNs));
            continue;
        }
        std::memcpy(packet + 1, &sequence, 4);
        if (AddXcpCommand(packet, kDaqPayloadBytes, XcpFromSlave)) {
            ++accepted;
        } else {
            ++refused;
        }
        ++sequence;
    }
    shared->accepted[index] = accepted;
    shared->refused[index] = refused;
    shared->offered[index] = sequence;
    // The child is a copy of the benchmark, so it leaves without running the parent's exit
    // handlers or flushing its buffered output a second time.
    _exit(0);
}

PacedProducers::PacedProducers(std::uint32_t producers, double rate, double seconds)
    : producers_(std::min(producers, kMaxProducers)), rate_(rate), seconds_(seconds) {
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    shared_ = new (memory) Shared();
    for (std::uint32_t i = 0; i < producers_; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) Produce(shared_, i, producers_, rate_, seconds_);
        // A failed fork is passed over here; Wait notices it because pids_ is shorter than
        // producers_.
        if (pid > 0) pids_.push_back(pid);
    }
    while (shared_->ready.load() < static_cast<int>(pids_.size())) SleepUntilNs(NowNs() + 100000);
}

PacedProducers::~PacedProducers() {
    for (const pid_t pid : pids_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (shared_ != nullptr) ::munmap(shared_, sizeof(Shared));
}

void PacedProducers::Start() { shared_->startNs = NowNs() + 20000000; }

bool PacedProducers::Wait(PacedOutcome* outcome) {
    bool ok = pids_.size() == producers_;
    // WaitChild stands before ok, so the remaining children are still reaped after one has failed.
    for (const pid_t pid : pids_) ok = WaitChild(pid, kProducerTimeout) && ok;
    // Reaped ids may be reused by the system, so the destructor must not signal them.
    pids_.clear();
    *outcome = PacedOutcome{};
    for (std::uint32_t i = 0; i < producers_; ++i) {
        outcome->accepted += shared_->accepted[i];
        outcome->refused += shared_->refused[i];
        outcome->offered += shared_->offered[i];
    }
    outcome->offeredRate = static_cast<double>(outcome->offered) / seconds_;
    outcome->keptUp = static_cast<double>(outcome->offered) >= kKeptUpShare * rate_ * seconds_;
    return ok;
}

}  // namespace tamsel::bench

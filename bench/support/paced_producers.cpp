#include "support/paced_producers.h"

#include <tamsel.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace tamsel::bench {
namespace {

// A paced producer that is due no record sleeps at least this long.
constexpr std::uint64_t kPacingQuantumNs = 50000;
// A producer that offered less than this share of its rate did not keep up.
constexpr double kKeptUpShare = 0.98;
// Generous: a loaded machine, or Wine, starts a process slowly.
constexpr std::uint64_t kStartTimeoutNs = 120000000000ull;
constexpr std::uint64_t kEndTimeoutNs = 120000000000ull;
constexpr const char* kRoleFlag = "--paced-producer=";

}  // namespace

// Plain data and atomics only: every producer maps the same bytes.
struct PacedProducerBlock {
    std::uint32_t producers = 0;
    double rate = 0;
    double seconds = 0;
    std::atomic<std::uint32_t> ready{0};
    std::atomic<std::uint64_t> startNs{0};
    std::atomic<std::uint32_t> done[kMaxProducers] = {};
    // Written by producer i before it sets done[i].
    std::uint64_t accepted[kMaxProducers] = {};
    std::uint64_t refused[kMaxProducers] = {};
    std::uint64_t offered[kMaxProducers] = {};
    std::uint64_t endNs[kMaxProducers] = {};
};

namespace {

void Produce(PacedProducerBlock* shared, std::uint32_t index);

}  // namespace

std::optional<int> RunPacedProducerRole(int argc, char** argv) {
    if (argc < 2 || std::strncmp(argv[1], kRoleFlag, std::strlen(kRoleFlag)) != 0) return std::nullopt;
    const std::string role = argv[1] + std::strlen(kRoleFlag);  // TOKEN,INDEX
    const std::size_t comma = role.rfind(',');
    if (comma == std::string::npos) return 2;
    const auto index = static_cast<std::uint32_t>(std::strtoul(role.c_str() + comma + 1, nullptr, 10));
    PrepareProcess();
    SharedBlock block;
    if (index >= kMaxProducers || !OpenSharedBlock(role.substr(0, comma), sizeof(PacedProducerBlock), &block)) {
        return 1;
    }
    Produce(static_cast<PacedProducerBlock*>(block.memory), index);
    ReleaseSharedBlock(&block, sizeof(PacedProducerBlock));
    return 0;
}

namespace {

void Produce(PacedProducerBlock* shared, std::uint32_t index) {
    std::uint8_t packet[kDaqPayloadBytes];
    for (std::size_t i = 0; i < sizeof packet; ++i) packet[i] = static_cast<std::uint8_t>(i * 13 + index);
    packet[0] = static_cast<std::uint8_t>(index);  // DAQ, packet identifier = producer
    shared->ready.fetch_add(1);
    std::uint64_t start;
    while ((start = shared->startNs.load()) == 0) SleepUntilNs(NowNs() + 100000);
    SleepUntilNs(start);
    const bool paced = shared->rate > 0;
    const double perNs = shared->rate / shared->producers / 1e9;
    const std::uint64_t end = start + static_cast<std::uint64_t>(shared->seconds * 1e9);
    std::uint64_t sequence = 0, accepted = 0, refused = 0, now = NowNs();
    for (; now < end; now = NowNs()) {
        if (paced) {
            const auto due = static_cast<std::uint64_t>(static_cast<double>(now - start) * perNs) + 1;
            if (sequence >= due) {
                const auto next = start + static_cast<std::uint64_t>(static_cast<double>(sequence) / perNs);
                SleepUntilNs(std::max(next, now + kPacingQuantumNs));
                continue;
            }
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
    shared->endNs[index] = now;
    shared->done[index].store(1, std::memory_order_release);
}

}  // namespace

PacedProducers::PacedProducers(std::uint32_t producers, double rate, double seconds)
    : producers_(std::min(producers, kMaxProducers)), rate_(rate), seconds_(seconds) {
    if (!CreateSharedBlock(sizeof(PacedProducerBlock), &block_)) return;
    shared_ = new (block_.memory) PacedProducerBlock();
    shared_->producers = producers_;
    shared_->rate = rate_;
    shared_->seconds = seconds_;
    for (std::uint32_t i = 0; i < producers_; ++i) {
        const ChildId child = SpawnSelf({kRoleFlag + block_.token + "," + std::to_string(i)});
        if (child == -1) return;
        children_.push_back(child);
    }
    const std::uint64_t deadline = NowNs() + kStartTimeoutNs;
    while (shared_->ready.load() < producers_) {
        if (NowNs() > deadline) return;
        SleepUntilNs(NowNs() + 1000000);
    }
    ready_ = true;
}

PacedProducers::~PacedProducers() {
    for (const ChildId child : children_) {
        KillChild(child);
        WaitChild(child);
    }
    if (shared_ != nullptr) ReleaseSharedBlock(&block_, sizeof(PacedProducerBlock));
}

void PacedProducers::Start() {
    if (shared_ != nullptr) shared_->startNs = NowNs() + 20000000;
}

bool PacedProducers::Wait(PacedOutcome* outcome) {
    *outcome = PacedOutcome{};
    if (!ready_ || shared_->startNs.load() == 0) return false;
    const std::uint64_t deadline = shared_->startNs.load() + static_cast<std::uint64_t>(seconds_ * 1e9) + kEndTimeoutNs;
    bool ok = true;
    std::uint64_t start = shared_->startNs.load(), last = start;
    for (std::uint32_t i = 0; i < producers_; ++i) {
        while (shared_->done[i].load(std::memory_order_acquire) == 0 && NowNs() < deadline) {
            SleepUntilNs(NowNs() + 2000000);
        }
        if (shared_->done[i].load(std::memory_order_acquire) == 0) {
            KillChild(children_[i]);
            ok = false;
        }
        ok = WaitChild(children_[i]) == 0 && ok;
        outcome->accepted += shared_->accepted[i];
        outcome->refused += shared_->refused[i];
        outcome->offered += shared_->offered[i];
        last = std::max(last, shared_->endNs[i]);
    }
    children_.clear();
    // Unpaced, the producers keep logging up to the end: the time is theirs.
    const double seconds = rate_ > 0 || last <= start ? seconds_ : static_cast<double>(last - start) / 1e9;
    outcome->offeredRate = static_cast<double>(outcome->offered) / seconds;
    outcome->keptUp = rate_ <= 0 || static_cast<double>(outcome->offered) >= kKeptUpShare * rate_ * seconds_;
    return ok;
}

}  // namespace tamsel::bench

#include "e2e/roles.h"

#include <string>

#include "e2e/os.h"
#include "e2e/transport.h"
#include "e2e/workload.h"
#include "pipeline/empty_ring_wait.h"
#include "support/alloc_counter.h"

namespace tamsel::bench {
namespace {

// How long an idle paced producer sleeps at least: finer pacing only adds wake-ups.
constexpr std::uint64_t PacingQuantumNs = 50000;
// A child gives up waiting for the start signal after this long.
constexpr std::uint64_t StartTimeoutNs = 60ull * 1000000000ull;

bool WaitForStart(ControlBlock* control, std::uint64_t* startNs) {
    control->ready.fetch_add(1, std::memory_order_acq_rel);
    std::uint64_t giveUp = NowNs() + StartTimeoutNs;
    while ((*startNs = control->startNs.load(std::memory_order_acquire)) == 0) {
        if (control->abort.load(std::memory_order_relaxed) || NowNs() > giveUp) return false;
        SleepUntilNs(NowNs() + 100000);
    }
    SleepUntilNs(*startNs);
    return true;
}

void RecordCpu(std::uint64_t* user, std::uint64_t* system, std::uint64_t* switches, const CpuTimes& before) {
    CpuTimes after = ProcessCpuTimes();
    *user = after.userNs - before.userNs;
    *system = after.systemNs - before.systemNs;
    *switches = after.voluntarySwitches - before.voluntarySwitches;
}

}  // namespace

int RunProducer(ControlBlock* control, std::uint32_t index) {
    const RunConfig& config = control->config;
    ProducerReport& report = control->producer[index];
    std::string why;
    auto transport = OpenTransport(config, true, &why);
    if (!transport) {
        report.status = 2;
        control->ready.fetch_add(1);
        control->producersDone.fetch_add(1);
        return 2;
    }
    // Packets are made ahead for one pattern period so that the loop measures the
    // call, not the making.
    constexpr std::uint32_t Premade = PatternPeriod;
    static Packet packets[Premade];
    for (std::uint32_t i = 0; i < Premade; ++i) MakePacket(config.payload, index, i, &packets[i]);

    std::uint64_t start = 0;
    if (!WaitForStart(control, &start)) {
        report.status = 3;
        control->producersDone.fetch_add(1);
        return 3;
    }
    const CpuTimes cpuBefore = ProcessCpuTimes();
    const std::uint64_t allocationsBefore = AllocationCount();
    const std::uint64_t end = start + config.durationNs;
    const bool paced = config.mode == Mode::Paced;
    const double perNs = paced ? config.offeredPerSecond / config.producers / 1e9 : 0;

    std::uint32_t sequence = 0;
    std::uint64_t now = NowNs();
    while (now < end) {
        if (paced && config.pacingStepNs != 0) {
            // At each step's start, every call due before the next one, at once.
            const std::uint64_t steps = (now - start) / config.pacingStepNs + 1;
            const auto due = static_cast<std::uint64_t>(static_cast<double>(steps * config.pacingStepNs) * perNs);
            if (sequence >= due) {
                SleepUntilNs(start + steps * config.pacingStepNs);
                now = NowNs();
                continue;
            }
        } else if (paced) {
            auto due = static_cast<std::uint64_t>(static_cast<double>(now - start) * perNs) + 1;
            if (sequence >= due) {
                auto next = start + static_cast<std::uint64_t>(static_cast<double>(sequence) / perNs);
                SleepUntilNs(next > now + PacingQuantumNs ? next : now + PacingQuantumNs);
                now = NowNs();
                continue;
            }
        }
        Packet& packet = packets[sequence % Premade];
        // Only the sequence number differs from the premade packet.
        for (int i = 0; i < 4; ++i) packet.bytes[2 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
        StampPacket(&packet, now);
        bool accepted = transport->Send(packet.bytes, packet.length, packet.type);
        std::uint64_t after = NowNs();
        report.callLatency.Record(after - now);
        ++report.calls;
        if (accepted) {
            ++report.accepted;
        } else {
            ++report.refused;
        }
        ++sequence;
        now = after;
    }
    if (paced) {
        double offered = static_cast<double>(config.durationNs) * perNs;
        report.behindNs = offered > sequence ? static_cast<std::uint64_t>((offered - sequence) / perNs) : 0;
    }
    report.activeNs = now - start;
    report.allocations = AllocationCount() - allocationsBefore;
    RecordCpu(&report.cpuUserNs, &report.cpuSystemNs, &report.voluntarySwitches, cpuBefore);
    control->producersDone.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int RunConsumer(ControlBlock* control) {
    const RunConfig& config = control->config;
    ConsumerReport& report = control->consumer;
    std::string why;
    auto transport = OpenTransport(config, false, &why);
    if (!transport) {
        report.status = 2;
        control->ready.fetch_add(1);
        return 2;
    }
    static std::uint32_t nextSequence[MaxProducers];
    std::uint64_t start = 0;
    if (!WaitForStart(control, &start)) {
        report.status = 3;
        return 3;
    }
    const CpuTimes cpuBefore = ProcessCpuTimes();
    const std::uint64_t allocationsBefore = AllocationCount();
    std::uint8_t bytes[256];
    bool producersFinished = false;
    const bool ours = config.transport == TransportKind::Tamsel;
    const bool timed = ours && config.timeTakes != 0;
    tools::EmptyRingWait asMonitor;
    // An empty ring is answered without the lock, in well under this.
    constexpr std::uint64_t WaitedForNothingNs = 100000;
    for (;;) {
        std::uint16_t length = 0;
        std::uint8_t type = 0;
        const std::uint64_t before = timed ? NowNs() : 0;
        Taken taken = transport->Take(bytes, sizeof bytes, &length, &type);
        if (timed) {
            const std::uint64_t took = NowNs() - before;
            if (taken != Taken::Empty || took >= WaitedForNothingNs) report.takeWait.Record(took);
        }
        if (taken != Taken::Empty) asMonitor.Reset();
        if (taken == Taken::Record) {
            std::uint64_t sent = CheckTaken(bytes, length, type, config.producers, nextSequence, &report,
                                            config.payload);
            if (sent != 0) report.logToTake.Record(NowNs() - sent);
        } else if (taken == Taken::Marker) {
            ++report.markers;
        } else if (producersFinished) {
            break;  // every producer has returned from its last call, and nothing waits
        } else if (control->producersDone.load(std::memory_order_acquire) == config.producers ||
                   control->abort.load(std::memory_order_relaxed)) {
            producersFinished = true;  // one more look: what was logged before the last call returned
        } else if (ours && config.consumerWait == ConsumerWait::FixedNap) {
            SleepUntilNs(NowNs() + config.consumerIdleNs);
        } else if (ours && config.consumerWait == ConsumerWait::AsMonitor) {
            const std::uint64_t nap = static_cast<std::uint64_t>(asMonitor.Next().count());
            if (nap != 0) SleepUntilNs(NowNs() + nap);
        }
    }
    report.allocations = AllocationCount() - allocationsBefore;
    RecordCpu(&report.cpuUserNs, &report.cpuSystemNs, &report.voluntarySwitches, cpuBefore);
    return 0;
}

}  // namespace tamsel::bench

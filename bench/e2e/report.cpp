#include "e2e/report.h"

#include <algorithm>
#include <string>

#include "e2e/transport.h"
#include "e2e/workload.h"

namespace tamsel::bench {

std::string Rate(double perSecond) {
    char text[32];
    if (perSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.2fM", perSecond / 1e6);
    else if (perSecond >= 1e3)
        std::snprintf(text, sizeof text, "%.1fk", perSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f", perSecond);
    return text;
}

namespace {

std::string Micros(std::uint64_t ns) {
    char text[32];
    if (ns < 10000)
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(ns) / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f", static_cast<double>(ns) / 1e3);
    return text;
}

std::string Ratio(double ours, double theirs) {
    if (theirs <= 0 || ours <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "x%.2f", ours / theirs);
    return text;
}

const Measurement* Find(const RunSummary& s, PayloadKind payload, std::uint32_t producers, TransportKind t) {
    for (const auto& m : s.measurements)
        if (m.payload == payload && m.producers == producers && m.transport == t) return &m;
    return nullptr;
}

double CapacityOf(const Measurement* m) {
    return m && m->hasCapacity && m->capacity.ran && !m->capacity.failed ? m->capacity.lossless : 0;
}
double SaturatedOf(const Measurement* m) {
    return m && m->hasSaturated && m->saturated.ran && !m->saturated.failed ? m->saturated.DeliveredPerSecond()
                                                                            : 0;
}

// How long our consumer's takes waited behind the producers in one run.
void PrintTakeWait(std::FILE* out, const Measurement& m, const RunResult& r) {
    if (m.transport != TransportKind::Tamsel || r.takeWait.Count() == 0) return;
    std::fprintf(out, "  %s, P=%u, %s: a take waited p50 %s, p99 %s, p99.99 %s, at most %s us (%llu takes)\n",
                 PayloadName(m.payload), m.producers, TransportName(m.transport),
                 Micros(r.takeWait.Percentile(0.5)).c_str(), Micros(r.takeWait.Percentile(0.99)).c_str(),
                 Micros(r.takeWait.Percentile(0.9999)).c_str(), Micros(r.takeWait.Max()).c_str(),
                 static_cast<unsigned long long>(r.takeWait.Count()));
}

}  // namespace

void PrintTables(std::FILE* out, const RunSummary& s) {
    std::fprintf(out, "%s\n", s.machine.c_str());
    std::fprintf(out, "allocations counted: %s\n", s.allocationScope.c_str());
    std::fprintf(out, "mapped by the library in this process:\n");
    for (const auto& m : s.libraryMappings) std::fprintf(out, "  %s\n", m.c_str());

    bool anySaturated = false;
    for (const auto& m : s.measurements) anySaturated |= m.hasSaturated;
    if (anySaturated) {
        std::fprintf(out,
                     "\nSaturated: every producer logs as fast as it can for %.1f s; one consumer drains.\n"
                     "  x = ours / peer. Latencies in us. CPU = all processes' CPU time per delivered record.\n",
                     s.secondsPerRun);
        std::fprintf(out, "%-8s %3s %-20s %10s %6s %10s %8s %5s %22s %16s %17s %7s %6s\n", "payload", "P",
                     "transport", "records/s", "x", "refused", "markers", "lost", "call p50/p99/max",
                     "log->take p50/p99", "CPU usr+sys ns", "csw/rec", "allocs");
        for (const auto& m : s.measurements) {
            if (!m.hasSaturated) continue;
            const RunResult& r = m.saturated;
            if (!r.ran) {
                std::fprintf(out, "%-8s %3u %-20s  not run: %s\n", PayloadName(m.payload), m.producers,
                             TransportName(m.transport), r.why.c_str());
                continue;
            }
            const Measurement* ours = Find(s, m.payload, m.producers, TransportKind::Tamsel);
            std::string x = m.transport == TransportKind::Tamsel
                                ? std::string("")
                                : Ratio(SaturatedOf(ours), r.DeliveredPerSecond());
            std::string call = Micros(r.callLatency.Percentile(0.5)) + "/" + Micros(r.callLatency.Percentile(0.99)) +
                               "/" + Micros(r.callLatency.Max());
            std::string l2t = Micros(r.logToTake.Percentile(0.5)) + "/" + Micros(r.logToTake.Percentile(0.99));
            char cpu[48];
            std::snprintf(cpu, sizeof cpu, "%.0f+%.0f", r.cpuUserNsPerRecord, r.cpuSystemNsPerRecord);
            std::fprintf(out, "%-8s %3u %-20s %10s %6s %10llu %8llu %5llu %22s %16s %17s %7.3f %6llu%s\n",
                         PayloadName(m.payload), m.producers, TransportName(m.transport),
                         Rate(r.DeliveredPerSecond()).c_str(), x.c_str(), static_cast<unsigned long long>(r.refused),
                         static_cast<unsigned long long>(r.markers), static_cast<unsigned long long>(r.lost),
                         call.c_str(), l2t.c_str(), cpu, r.switchesPerRecord,
                         static_cast<unsigned long long>(r.allocations), r.failed ? ("  FAILED: " + r.why).c_str() : "");
        }
        for (const auto& m : s.measurements) {
            if (!m.hasSaturated || m.saturatedRates.size() < 2 || !m.saturated.ran) continue;
            std::string all;
            for (double rate : m.saturatedRates) all += " " + Rate(rate);
            std::fprintf(out, "  %s, P=%u, %s: the middle of %zu runs, interleaved with the others:%s\n",
                         PayloadName(m.payload), m.producers, TransportName(m.transport), m.saturatedRates.size(),
                         all.c_str());
        }
        for (const auto& m : s.measurements) {
            if (m.hasSaturated && m.saturated.ran) PrintTakeWait(out, m, m.saturated);
        }
    }

    bool anyCapacity = false;
    for (const auto& m : s.measurements) anyCapacity |= m.hasCapacity;
    if (anyCapacity) {
        std::fprintf(out,
                     "\nLossless capacity: highest total offered rate with nothing refused over %.1f s (paced).\n"
                     "  '>=' = the producers could not offer more; x = ours / peer.\n",
                     s.secondsPerRun);
        std::fprintf(out, "%-8s %3s %-20s %11s %6s %22s %16s %17s %5s\n", "payload", "P", "transport",
                     "capacity/s", "x", "call p50/p99/max", "log->take p50/p99", "CPU usr+sys ns", "runs");
        for (const auto& m : s.measurements) {
            if (!m.hasCapacity) continue;
            const CapacityResult& c = m.capacity;
            if (!c.ran || c.failed) {
                std::fprintf(out, "%-8s %3u %-20s  %s: %s\n", PayloadName(m.payload), m.producers,
                             TransportName(m.transport), c.failed ? "FAILED" : "not run", c.why.c_str());
                continue;
            }
            const Measurement* ours = Find(s, m.payload, m.producers, TransportKind::Tamsel);
            std::string x = m.transport == TransportKind::Tamsel ? std::string("")
                                                                 : Ratio(CapacityOf(ours), c.lossless);
            const RunResult& r = c.atCapacity;
            std::string call = Micros(r.callLatency.Percentile(0.5)) + "/" + Micros(r.callLatency.Percentile(0.99)) +
                               "/" + Micros(r.callLatency.Max());
            std::string l2t = Micros(r.logToTake.Percentile(0.5)) + "/" + Micros(r.logToTake.Percentile(0.99));
            char cpu[48];
            std::snprintf(cpu, sizeof cpu, "%.0f+%.0f", r.cpuUserNsPerRecord, r.cpuSystemNsPerRecord);
            std::string capacity = (c.producerBound ? ">=" : "") + Rate(c.lossless);
            std::fprintf(out, "%-8s %3u %-20s %11s %6s %22s %16s %17s %5d\n", PayloadName(m.payload), m.producers,
                         TransportName(m.transport), capacity.c_str(), x.c_str(), call.c_str(), l2t.c_str(), cpu,
                         c.runs);
        }
        for (const auto& m : s.measurements) {
            if (m.hasCapacity && m.capacity.ran && !m.capacity.failed) PrintTakeWait(out, m, m.capacity.atCapacity);
        }
    }
    for (const auto& m : s.measurements) {
        const RunConfig& config = m.hasSaturated ? m.saturated.config : m.capacity.atCapacity.config;
        if (m.transport != TransportKind::Tamsel && m.producers == s.measurements.front().producers &&
            (m.hasSaturated ? m.saturated.ran : m.capacity.ran))
            std::fprintf(out, "  %s, %s: %s\n", TransportName(m.transport), PayloadName(m.payload),
                         DescribeQueueSizing(m.transport, config).c_str());
    }
}

int PrintTargets(std::FILE* out, const RunSummary& s) {
    int missed = 0;
    auto line = [&](bool known, bool met, const std::string& text) {
        if (known && !met) ++missed;
        std::fprintf(out, "  [%s] %s\n", !known ? "n/a " : met ? "met " : "MISS", text.c_str());
    };
    std::fprintf(out, "\nTargets\n");
    for (std::uint32_t p : {1u, 4u, 16u}) {
        const Measurement* ours = Find(s, PayloadKind::Fixed64, p, TransportKind::Tamsel);
        const Measurement* boost = Find(s, PayloadKind::Fixed64, p, TransportKind::BoostQueue);
        const Measurement* posix = Find(s, PayloadKind::Fixed64, p, TransportKind::PosixQueue);
        double o = CapacityOf(ours), b = CapacityOf(boost), x = CapacityOf(posix);
        line(o > 0 && b > 0, o >= 1.25 * b,
             "64 B, P=" + std::to_string(p) + ": lossless capacity >= 1.25x boost message_queue: " + Rate(o) + " vs " +
                 Rate(b) + " (" + Ratio(o, b) + ")");
        line(o > 0 && x > 0, o > x,
             "64 B, P=" + std::to_string(p) + ": lossless capacity above POSIX mq: " + Rate(o) + " vs " + Rate(x) +
                 " (" + Ratio(o, x) + ")");
    }
    {
        double one = SaturatedOf(Find(s, PayloadKind::Fixed64, 1, TransportKind::Tamsel));
        double sixteen = SaturatedOf(Find(s, PayloadKind::Fixed64, 16, TransportKind::Tamsel));
        line(one > 0 && sixteen > 0, sixteen >= 0.7 * one,
             "64 B saturated: P=16 delivers at least 0.7 of P=1: " + Rate(sixteen) + " vs " + Rate(one) + " (" +
                 Ratio(sixteen, one) + ")");
        double four = SaturatedOf(Find(s, PayloadKind::Fixed64, 4, TransportKind::Tamsel));
        line(one > 0 && four > 0, four >= 0.7 * one,
             "64 B saturated: P=4 delivers at least 0.7 of P=1: " + Rate(four) + " vs " + Rate(one) + " (" +
                 Ratio(four, one) + ")");
        if (Find(s, PayloadKind::Fixed64, 1, TransportKind::Tamsel) &&
            Find(s, PayloadKind::Fixed64, 1, TransportKind::Tamsel)->saturatedRates.size() < 2 && one > 0)
            std::fprintf(out, "  (one run each: P=1 is bimodal on some machines; --repeat=7 compares the middle runs)\n");
    }
    std::uint64_t worst = 0, allocations = 0;
    bool any = false;
    for (const auto& m : s.measurements) {
        if (m.transport != TransportKind::Tamsel) continue;
        auto take = [&](const RunResult& r) {
            if (!r.ran) return;
            any = true;
            if (r.callLatency.Max() > worst) worst = r.callLatency.Max();
            allocations += r.allocations;
        };
        if (m.hasSaturated) take(m.saturated);
        if (m.hasCapacity) take(m.capacity.atCapacity);
    }
    line(any, worst < 50000000,
         "no producer call waits anywhere near the 500 ms lock bound (< 50 ms): longest " + Micros(worst) + " us");
    std::uint64_t longestTake = 0;
    for (const auto& m : s.measurements) {
        if (m.transport != TransportKind::Tamsel) continue;
        if (m.hasSaturated && m.saturated.ran) longestTake = std::max(longestTake, m.saturated.takeWait.Max());
        if (m.hasCapacity && m.capacity.ran) longestTake = std::max(longestTake, m.capacity.atCapacity.takeWait.Max());
    }
    bool timed = false;
    for (const auto& m : s.measurements) timed |= m.saturated.takeWait.Count() > 0 || m.capacity.atCapacity.takeWait.Count() > 0;
    line(any && timed, longestTake <= 10000000,
         "no take waits more than 10 ms behind the producers: longest " + Micros(longestTake) + " us");
    line(any, allocations == 0,
         "no heap allocation in any call, producers and consumer: " + std::to_string(allocations));
    line(!s.libraryMappings.empty(), s.libraryMappings.size() <= 2,
         "nothing mapped beyond the area and the lock: " + std::to_string(s.libraryMappings.size()) +
             " shared mappings");
    std::fprintf(out, "  (capture-off cost and the 1.3x-floor target: tamsel-micro-bench; system calls: strace, see docs/performance.md)\n");
    return missed;
}

bool WriteJson(const std::string& path, const RunSummary& s) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    auto run = [&](const RunResult& r) {
        std::fprintf(f,
                     "{\"ran\": %s, \"failed\": %s, \"offered_per_s\": %.0f, \"delivered_per_s\": %.0f, "
                     "\"calls\": %llu, \"accepted\": %llu, \"refused\": %llu, \"delivered\": %llu, \"markers\": %llu, "
                     "\"lost\": %llu, \"allocations\": %llu, \"call_ns\": {\"p50\": %llu, \"p99\": %llu, \"max\": %llu}, "
                     "\"log_to_take_ns\": {\"p50\": %llu, \"p99\": %llu, \"samples\": %llu}, "
                     "\"take_wait_ns\": {\"p99\": %llu, \"max\": %llu, \"samples\": %llu}, "
                     "\"cpu_user_ns_per_record\": %.1f, \"cpu_system_ns_per_record\": %.1f, "
                     "\"voluntary_switches_per_record\": %.4f, \"queue_messages\": %u}",
                     r.ran ? "true" : "false", r.failed ? "true" : "false", r.offeredPerSecond, r.DeliveredPerSecond(),
                     static_cast<unsigned long long>(r.calls), static_cast<unsigned long long>(r.accepted),
                     static_cast<unsigned long long>(r.refused), static_cast<unsigned long long>(r.delivered),
                     static_cast<unsigned long long>(r.markers), static_cast<unsigned long long>(r.lost),
                     static_cast<unsigned long long>(r.allocations),
                     static_cast<unsigned long long>(r.callLatency.Percentile(0.5)),
                     static_cast<unsigned long long>(r.callLatency.Percentile(0.99)),
                     static_cast<unsigned long long>(r.callLatency.Max()),
                     static_cast<unsigned long long>(r.logToTake.Percentile(0.5)),
                     static_cast<unsigned long long>(r.logToTake.Percentile(0.99)),
                     static_cast<unsigned long long>(r.logToTake.Count()),
                     static_cast<unsigned long long>(r.takeWait.Percentile(0.99)),
                     static_cast<unsigned long long>(r.takeWait.Max()),
                     static_cast<unsigned long long>(r.takeWait.Count()), r.cpuUserNsPerRecord,
                     r.cpuSystemNsPerRecord, r.switchesPerRecord, r.config.queueMessages);
    };
    std::string machine;
    for (char c : s.machine) machine += (c == '"' || c == '\\') ? ' ' : c;
    std::fprintf(f, "{\n  \"machine\": \"%s\",\n  \"seconds_per_run\": %.2f,\n  \"measurements\": [\n",
                 machine.c_str(), s.secondsPerRun);
    for (std::size_t i = 0; i < s.measurements.size(); ++i) {
        const Measurement& m = s.measurements[i];
        std::fprintf(f, "    {\"payload\": \"%s\", \"producers\": %u, \"transport\": \"%s\"", PayloadName(m.payload),
                     m.producers, TransportName(m.transport));
        if (m.hasSaturated) {
            std::fprintf(f, ", \"saturated\": ");
            run(m.saturated);
            std::fprintf(f, ", \"saturated_runs_delivered_per_s\": [");
            for (std::size_t k = 0; k < m.saturatedRates.size(); ++k)
                std::fprintf(f, "%s%.0f", k ? ", " : "", m.saturatedRates[k]);
            std::fprintf(f, "]");
        }
        if (m.hasCapacity) {
            std::fprintf(f, ", \"capacity\": {\"lossless_per_s\": %.0f, \"producer_bound\": %s, \"ran\": %s, "
                            "\"failed\": %s, \"runs\": %d, \"at_capacity\": ",
                         m.capacity.lossless, m.capacity.producerBound ? "true" : "false",
                         m.capacity.ran ? "true" : "false", m.capacity.failed ? "true" : "false", m.capacity.runs);
            run(m.capacity.atCapacity);
            std::fprintf(f, "}");
        }
        std::fprintf(f, "}%s\n", i + 1 < s.measurements.size() ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    return std::fclose(f) == 0;
}

}  // namespace tamsel::bench

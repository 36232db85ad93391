#include "e2e/ladder.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "e2e/report.h"
#include "e2e/transport.h"
#include "e2e/workload.h"

namespace tamsel::bench {
namespace {

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median (lowest-highest)" of what `figure` gives for each repeat's ladder.
template <typename Figure>
std::string Spread(const std::vector<double>& values, Figure format) {
    if (values.empty()) return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return format(Median(values)) + " (" + format(*low) + "-" + format(*high) + ")";
}

std::string Times(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return text;
}

bool Usable(const Ladder& l) { return l.ran && !l.failed && l.delivered > 0; }

constexpr double TargetRatio = 1.25;

// The first transport's figure over transport `i`'s, repeat by repeat, at the
// `p`-th producer count.
std::vector<double> Ratios(const LadderResults& results, std::size_t p, std::size_t i) {
    std::vector<double> ratios;
    for (const auto& repeat : results.ladders) {
        const Ladder& ours = repeat[p][0];
        const Ladder& theirs = repeat[p][i];
        if (Usable(ours) && Usable(theirs)) ratios.push_back(ours.delivered / theirs.delivered);
    }
    return ratios;
}

}  // namespace

LadderResults ClimbLadders(const LadderPlan& plan) {
    LadderResults results;
    const std::size_t n = plan.transports.size();
    for (int repeat = 0; repeat < plan.repeats; ++repeat) {
        // Each repeat starts a fraction of a step higher, so that the medians of
        // several fall between the steps of one.
        const double start = plan.startPerSecond * std::pow(plan.factor, static_cast<double>(repeat) / plan.repeats);
        results.ladders.emplace_back();
        for (const std::uint32_t producers : plan.producers) {
            std::vector<Ladder> ladders(n);
            std::vector<bool> climbing(n, true);
            for (std::size_t i = 0; i < n; ++i) ladders[i].transport = plan.transports[i];
            int step = 0;
            for (double rate = start; rate <= plan.ceilingPerSecond; rate *= plan.factor, ++step) {
                if (std::find(climbing.begin(), climbing.end(), true) == climbing.end()) break;
                for (std::size_t k = 0; k < n; ++k) {
                    // Every other step the other way round: no transport always runs first.
                    const std::size_t i = step % 2 ? n - 1 - k : k;
                    if (!climbing[i]) continue;
                    RunConfig config{};
                    config.transport = plan.transports[i];
                    config.payload = plan.payload;
                    config.mode = Mode::Paced;
                    config.producers = producers;
                    config.offeredPerSecond = rate;
                    config.pacingStepNs = plan.pacingStepNs;
                    config.durationNs = plan.durationNs;
                    config.consumerIdleNs = plan.consumerIdleNs;
                    const RunResult run = RunOnce(config);
                    Ladder& l = ladders[i];
                    ++l.steps;
                    l.ran = l.ran || run.ran;
                    if (!run.ran || run.failed) {
                        l.failed = run.failed;
                        l.why = run.why;
                        climbing[i] = false;
                    } else if (run.refused != 0 || run.markers != 0) {
                        climbing[i] = false;
                    } else {
                        l.offered = rate;
                        l.delivered = run.DeliveredPerSecond();
                        // Behind its schedule with nothing refused: the producers
                        // gave out, not the transport.
                        if (!run.keptUp) {
                            l.producerBound = true;
                            climbing[i] = false;
                        }
                    }
                }
            }
            std::fprintf(stderr, "  ladder %d/%d, P=%u:", repeat + 1, plan.repeats, producers);
            for (const Ladder& l : ladders)
                std::fprintf(stderr, " %s %s%s", TransportName(l.transport), Rate(l.delivered).c_str(),
                             l.producerBound ? "+" : "");
            std::fprintf(stderr, "\n");
            results.ladders.back().push_back(std::move(ladders));
        }
    }
    return results;
}

void PrintLadders(std::FILE* out, const LadderPlan& plan, const LadderResults& results) {
    std::fprintf(out,
                 "\nLossless capacity, ladder: %s records, producers paced in %.1f ms bursts, the rate x%.2f per step "
                 "of %.1f s; the rate delivered at the highest step with nothing refused.\n"
                 "Medians (lowest-highest) of %d repeats, the transports climbing side by side; ratios are %s over "
                 "each other transport, repeat by repeat. '+': the producers fell behind first (a lower bound).\n",
                 PayloadName(plan.payload), static_cast<double>(plan.pacingStepNs) / 1e6, plan.factor,
                 static_cast<double>(plan.durationNs) / 1e9, plan.repeats, TransportName(plan.transports.front()));
    std::fprintf(out, "%4s", "P");
    for (TransportKind t : plan.transports) std::fprintf(out, "  %-28s", TransportName(t));
    for (std::size_t i = 1; i < plan.transports.size(); ++i)
        std::fprintf(out, "  %-18s", ("x " + std::string(TransportName(plan.transports[i]))).c_str());
    std::fprintf(out, "\n");
    for (std::size_t p = 0; p < plan.producers.size(); ++p) {
        std::fprintf(out, "%4u", plan.producers[p]);
        for (std::size_t i = 0; i < plan.transports.size(); ++i) {
            std::vector<double> figures;
            bool bound = false;
            for (const auto& repeat : results.ladders) {
                const Ladder& l = repeat[p][i];
                if (Usable(l)) figures.push_back(l.delivered);
                bound = bound || l.producerBound;
            }
            std::fprintf(out, "  %-28s", (Spread(figures, Rate) + (bound ? "+" : "")).c_str());
        }
        for (std::size_t i = 1; i < plan.transports.size(); ++i) {
            std::fprintf(out, "  %-18s", Spread(Ratios(results, p, i), Times).c_str());
        }
        std::fprintf(out, "\n");
    }
    // The target: at every producer count, the median ratio over each peer.
    if (plan.judge) std::fprintf(out, "Targets\n");
    for (std::size_t p = 0; plan.judge && p < plan.producers.size(); ++p) {
        for (std::size_t i = 1; i < plan.transports.size(); ++i) {
            const std::vector<double> ratios = Ratios(results, p, i);
            const double median = Median(ratios);
            std::fprintf(out, "  [%s] P=%u: lossless capacity >= %.2fx %s (median of the repeats): %.2fx\n",
                         ratios.empty() ? "n/a " : median >= TargetRatio ? "met " : "MISS", plan.producers[p],
                         TargetRatio, TransportName(plan.transports[i]), median);
        }
    }
    for (const auto& repeat : results.ladders)
        for (const auto& perProducers : repeat)
            for (const Ladder& l : perProducers)
                if (!l.ran || l.failed)
                    std::fprintf(out, "  %s: %s\n", TransportName(l.transport), l.why.empty() ? "did not run" : l.why.c_str());
}

int LadderFailures(const LadderResults& results) {
    int failures = 0;
    for (const auto& repeat : results.ladders)
        for (const auto& perProducers : repeat)
            for (const Ladder& l : perProducers) failures += l.failed;
    return failures;
}

}  // namespace tamsel::bench

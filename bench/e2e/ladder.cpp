/*
 * Measures how much each transport can carry without loss by running it at rising rates, then
 * prints the figures and judges them. ClimbLadders calls RunOnce once per step and keeps one
 * Ladder per repeat, producer count and contender. PrintLadders and LadderFailures only read those
 * results. They are addressed as [repeat][p][i], where p and i index plan.producers and
 * plan.contenders, so PrintLadders must get the same plan that ClimbLadders ran.
 */
#include "e2e/ladder.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "e2e/report.h"
#include "e2e/transport.h"
#include "e2e/workload.h"

namespace tamsel::bench {
namespace {

// Takes its own copy because it sorts. An even count gives the mean of the middle two: {3, 1, 10,
// 2} sorts to 1, 2, 3, 10 and gives 2.5. Empty input gives 0, which looks like a real figure, so
// callers test for empty themselves.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median (lowest-highest)" of what `figure` gives for each repeat's ladder.
template <typename Figure>
std::string Spread(const std::vector<double>& values, Figure format) {
    // minmax_element returns end iterators for an empty range, which must not be dereferenced
    // below.
    if (values.empty()) return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return format(Median(values)) + " (" + format(*low) + "-" + format(*high) + ")";
}

std::string Times(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return text;
}

// Requiring delivered > 0 leaves out a ladder refused at its first step and also keeps Ratios from
// dividing by zero. A producer-bound ladder still counts, with its lower bound as the figure.
bool Usable(const Ladder& l) { return l.ran && !l.failed && l.delivered > 0; }

// The bound is inclusive: a median of exactly 1.25 meets it.
constexpr double TargetRatio = 1.25;

bool Ours(const Contender& c) { return c.transport == TransportKind::Tamsel; }

// Contender `i`'s figure over contender `j`'s, repeat by repeat, at the `p`-th
// producer count.
std::vector<double> Ratios(const LadderResults& results, std::size_t p, std::size_t i, std::size_t j) {
    // Only figures of the same repeat are divided, since those two ladders climbed side by side. A
    // repeat where either one is unusable is skipped, so the result may be shorter than the number
    // of repeats, or empty.
    std::vector<double> ratios;
    for (const auto& repeat : results.ladders) {
        const Ladder& ours = repeat[p][i];
        const Ladder& theirs = repeat[p][j];
        if (Usable(ours) && Usable(theirs)) ratios.push_back(ours.delivered / theirs.delivered);
    }
    return ratios;
}

// Every pair of ours over a peer.
std::vector<std::pair<std::size_t, std::size_t>> Pairs(const LadderPlan& plan) {
    // The order found here is the column order: the heading, the rows and the target lines all
    // walk the same list.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    const std::size_t n = plan.contenders.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (Ours(plan.contenders[i]) && !Ours(plan.contenders[j])) pairs.emplace_back(i, j);
    return pairs;
}

}  // namespace

std::string ContenderName(const Contender& contender) {
    std::string name = TransportName(contender.transport);
    if (!Ours(contender)) return name;
    switch (contender.wait) {
        case ConsumerWait::Polls:
            return name + " (polls)";
        case ConsumerWait::FixedNap:
            return name + " (naps)";
        case ConsumerWait::AsMonitor:
            return name + " (as monitor)";
    }
    return name;
}

// Needs plan.factor above 1 and a positive start; otherwise the rate never passes the ceiling and
// only refusals or failures end the climb.
LadderResults ClimbLadders(const LadderPlan& plan) {
    LadderResults results;
    const std::size_t n = plan.contenders.size();
    for (int repeat = 0; repeat < plan.repeats; ++repeat) {
        // Each repeat starts a fraction of a step higher, so that the medians of
        // several fall between the steps of one.
        const double start = plan.startPerSecond * std::pow(plan.factor, static_cast<double>(repeat) / plan.repeats);
        results.ladders.emplace_back();
        for (const std::uint32_t producers : plan.producers) {
            std::vector<Ladder> ladders(n);
            std::vector<bool> climbing(n, true);
            for (std::size_t i = 0; i < n; ++i) ladders[i].contender = plan.contenders[i];
            int step = 0;
            // With the plan's defaults the first repeat offers 100000, 141000, 198810 and so on,
            // at most 19 steps before 64 million is passed. A contender still climbing then keeps
            // the figure of its last step.
            for (double rate = start; rate <= plan.ceilingPerSecond; rate *= plan.factor, ++step) {
                if (std::find(climbing.begin(), climbing.end(), true) == climbing.end()) break;
                // With three contenders, step 0 runs them as 0, 1, 2 and step 1 as 2, 1, 0.
                for (std::size_t k = 0; k < n; ++k) {
                    // Every other step the other way round: no contender always runs first.
                    const std::size_t i = step % 2 ? n - 1 - k : k;
                    if (!climbing[i]) continue;
                    // Value-initialised, so the fields not set below, such as the queue sizes, go
                    // in as zero.
                    RunConfig config{};
                    config.transport = plan.contenders[i].transport;
                    config.consumerWait = plan.contenders[i].wait;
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
                    // Figures from earlier steps stay in the ladder, but once failed is set Usable
                    // rejects it as a whole.
                    if (!run.ran || run.failed) {
                        l.failed = run.failed;
                        l.why = run.why;
                        climbing[i] = false;
                    } else if (run.refused != 0 || run.markers != 0) {
                        // A single refusal or overflow marker ends the climb. The figures are left
                        // alone, so they remain those of the step before.
                        climbing[i] = false;
                    } else {
                        // Overwritten at each lossless step, so the highest one is what remains.
                        l.offered = rate;
                        l.delivered = run.DeliveredPerSecond();
                        // Behind its schedule with nothing refused: the producers
                        // gave out, not the transport.
                        if (!run.keptUp) {
                            // This step's figure is kept, because nothing was refused at it.
                            // Climbing on would measure the producers, hence the lower bound.
                            l.producerBound = true;
                            climbing[i] = false;
                        }
                    }
                }
            }
            std::fprintf(stderr, "  ladder %d/%d, P=%u:", repeat + 1, plan.repeats, producers);
            for (const Ladder& l : ladders)
                std::fprintf(stderr, " %s %s%s", ContenderName(l.contender).c_str(), Rate(l.delivered).c_str(),
                             l.producerBound ? "+" : "");
            std::fprintf(stderr, "\n");
            // Moved only after the progress line has read it. Appending in the order of
            // plan.producers is what makes p a valid index later.
            results.ladders.back().push_back(std::move(ladders));
        }
    }
    return results;
}

void PrintLadders(std::FILE* out, const LadderPlan& plan, const LadderResults& results) {
    std::fprintf(out,
                 "\nLossless capacity, ladder: %s records, producers paced in %.1f ms bursts, the rate x%.2f per step "
                 "of %.1f s; the rate delivered at the highest step with nothing refused.\n"
                 "Medians (lowest-highest) of %d repeats, the contenders climbing side by side; ratios are ours over "
                 "each peer, repeat by repeat. '+': the producers fell behind first (a lower bound).\n"
                 "Our consumer waits on an empty ring as tamsel-monitor does (as monitor), or polls without pause "
                 "(polls); the peers' consumers block in a timed receive.\n",
                 PayloadName(plan.payload), static_cast<double>(plan.pacingStepNs) / 1e6, plan.factor,
                 static_cast<double>(plan.durationNs) / 1e9, plan.repeats);
    const auto pairs = Pairs(plan);
    auto pairName = [&](std::size_t i, std::size_t j) {
        return ContenderName(plan.contenders[i]) + " x " + TransportName(plan.contenders[j].transport);
    };
    std::fprintf(out, "%4s", "P");
    for (const Contender& c : plan.contenders) std::fprintf(out, "  %-28s", ContenderName(c).c_str());
    // Each pair column is as wide as its own heading. The rows repeat the same width computation
    // to stay aligned.
    for (const auto& [i, j] : pairs) std::fprintf(out, "  %-*s", static_cast<int>(pairName(i, j).size()), pairName(i, j).c_str());
    std::fprintf(out, "\n");
    for (std::size_t p = 0; p < plan.producers.size(); ++p) {
        std::fprintf(out, "%4u", plan.producers[p]);
        for (std::size_t i = 0; i < plan.contenders.size(); ++i) {
            std::vector<double> figures;
            // One producer-bound repeat is enough to mark the whole cell with '+'.
            bool bound = false;
            for (const auto& repeat : results.ladders) {
                const Ladder& l = repeat[p][i];
                if (Usable(l)) figures.push_back(l.delivered);
                bound = bound || l.producerBound;
            }
            std::fprintf(out, "  %-28s", (Spread(figures, Rate) + (bound ? "+" : "")).c_str());
        }
        for (const auto& [i, j] : pairs) {
            std::fprintf(out, "  %-*s", static_cast<int>(pairName(i, j).size()),
                         Spread(Ratios(results, p, i, j), Times).c_str());
        }
        std::fprintf(out, "\n");
    }
    // The target: at every producer count, the median ratio of ours over each peer.
    if (plan.judge) std::fprintf(out, "Targets\n");
    for (std::size_t p = 0; plan.judge && p < plan.producers.size(); ++p) {
        for (const auto& [i, j] : pairs) {
            const std::vector<double> ratios = Ratios(results, p, i, j);
            // Without ratios this is 0, so the verdict below tests for empty first and prints n/a
            // instead of MISS. The comparison uses the unrounded median: 1.249 prints as 1.25x and
            // is still a MISS.
            const double median = Median(ratios);
            std::fprintf(out, "  [%s] P=%u: lossless capacity of %s >= %.2fx %s (median of the repeats): %.2fx\n",
                         ratios.empty() ? "n/a " : median >= TargetRatio ? "met " : "MISS", plan.producers[p],
                         ContenderName(plan.contenders[i]).c_str(), TargetRatio,
                         TransportName(plan.contenders[j].transport), median);
        }
    }
    for (const auto& repeat : results.ladders)
        for (const auto& perProducers : repeat)
            for (const Ladder& l : perProducers)
                if (!l.ran || l.failed)
                    std::fprintf(out, "  %s: %s\n", ContenderName(l.contender).c_str(),
                                 l.why.empty() ? "did not run" : l.why.c_str());
}

// Counts ladders, not steps, since a failure ends its climb. A contender that merely did not run
// adds nothing unless its run was also flagged as failed.
int LadderFailures(const LadderResults& results) {
    int failures = 0;
    for (const auto& repeat : results.ladders)
        for (const auto& perProducers : repeat)
            for (const Ladder& l : perProducers) failures += l.failed;
    return failures;
}

}  // namespace tamsel::bench

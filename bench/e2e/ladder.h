// Lossless capacity measured as a ladder: producers paced in bursts (one per
// pacing step), the offered rate raised by a fixed factor from step to step,
// and the figure the rate delivered at the highest step that had no refusal.
// Every transport climbs its ladder side by side with the others, step for
// step, so that each rate meets the same moment of a busy machine; whole
// ladders are repeated, each from a start a fraction of a step higher, and the
// medians reported with the ratios of ours to each peer.
//
// Ours climbs once for each way its consumer waits on an empty ring (the
// library has no blocking take; the peers' consumers block in a timed receive):
// as tamsel-monitor's drain waits, which is what the product gets, and polling
// without pause, the harshest for the producers.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/runner.h"

namespace tamsel::bench {

// One climber: a transport, and for ours how its consumer waits.
struct Contender {
    TransportKind transport{};
    ConsumerWait wait = ConsumerWait::Polls;
};
std::string ContenderName(const Contender& contender);

struct LadderPlan {
    std::vector<std::uint32_t> producers;
    std::vector<Contender> contenders;
    PayloadKind payload = PayloadKind::Fixed64;
    double startPerSecond = 100000;
    double factor = 1.41;
    double ceilingPerSecond = 64e6;
    std::uint64_t pacingStepNs = 500000;
    std::uint64_t durationNs = 1000000000;
    std::uint64_t consumerIdleNs = 0;  // ConsumerWait::FixedNap: the nap
    int repeats = 5;
    bool judge = true;  // print the targets met or missed (not for a smoke run)
};

// One transport's climb.
struct Ladder {
    Contender contender;
    bool ran = false;
    bool failed = false;        // something accepted was lost or garbled
    bool producerBound = false;  // the producers fell behind before anything was refused: a lower bound
    int steps = 0;              // steps run, the refused one included
    double offered = 0;         // the highest lossless step's offered rate
    double delivered = 0;       // ...and what it delivered per second: the figure
    std::string why;
};

struct LadderResults {
    // [repeat][producer count index][contender index]
    std::vector<std::vector<std::vector<Ladder>>> ladders;
};

LadderResults ClimbLadders(const LadderPlan& plan);
void PrintLadders(std::FILE* out, const LadderPlan& plan, const LadderResults& results);
// Ladders that lost or garbled an accepted record.
int LadderFailures(const LadderResults& results);

}  // namespace tamsel::bench

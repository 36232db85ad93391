// What an idle monitor costs: the CPU time it uses while nothing comes, beside
// a process that does nothing but nap 1 ms at a time as the drain's longest
// nap does (the least such napping costs on this machine), each as a share of
// one core; and under Wine, the Wine server's CPU over the same time, which
// each timer wait of theirs goes through.
#pragma once

#include <optional>
#include <string>

namespace tamsel::bench::monitor {

struct IdleShares {
    std::optional<double> process;  // missing: *why says why
    std::optional<double> server;   // under Wine only
    std::string why;
    std::string serverHow;          // how the Wine server was found, or why not
};

IdleShares IdleMonitorShares(const std::string& monitorPath, double seconds);
IdleShares NapLoopShares(double seconds);

// The nap loop is this program again with kNapLoopFlag: main() hands its
// arguments here first; it naps until it is ended, and returns nothing when
// this process is not the nap loop.
std::optional<int> RunNapLoopRole(int argc, char** argv);

}  // namespace tamsel::bench::monitor

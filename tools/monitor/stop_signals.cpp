#include "monitor/stop_signals.h"

#include <csignal>
#include <initializer_list>

namespace tamsel::tools {
namespace {

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnStopSignal(int) { gStopRequested.store(true, std::memory_order_relaxed); }

}  // namespace

const std::atomic<bool>& InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return gStopRequested;
}

}  // namespace tamsel::tools

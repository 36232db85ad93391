// What the UDP and TCP forwarders share: where records go, the notes, the
// counts, and the addresses as the comments print them.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "tap/capture_sink.h"
#include "xcp_eth/host_port.h"
#include "tap/tap_notes.h"
#include "tap/tap_stats.h"

namespace tamsel::tap {

struct TapContext {
    CaptureSink& sink;
    TapNotes& notes;
    TapStats& stats;
    // A master with no byte either way for this long is let go; 0: never.
    double idleSeconds = 0;

    bool IdleTimeout() const { return idleSeconds > 0; }
    std::chrono::steady_clock::duration Idle() const {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(idleSeconds));
    }
    // "idle 60 s", as the disconnect note says it.
    std::string IdleText() const { return fmt::format("idle {:g} s", idleSeconds); }
};

template <typename Endpoint>
std::string EndpointText(const Endpoint& endpoint) {
    return xcpeth::FormatHostPort(endpoint.address().to_string(), endpoint.port());
}

}  // namespace tamsel::tap

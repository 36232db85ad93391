// What the UDP and TCP forwarders share: where records go, the notes, the
// counts, and the addresses as the comments print them.
#pragma once

#include <string>

#include "tap/capture_sink.h"
#include "tap/host_port.h"
#include "tap/tap_notes.h"
#include "tap/tap_stats.h"

namespace tamsel::tap {

struct TapContext {
    CaptureSink& sink;
    TapNotes& notes;
    TapStats& stats;
};

template <typename Endpoint>
std::string EndpointText(const Endpoint& endpoint) {
    return xcpeth::FormatHostPort(endpoint.address().to_string(), endpoint.port());
}

}  // namespace tamsel::tap

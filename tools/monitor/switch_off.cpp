#include "monitor/switch_off.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "pipeline/area_objects.h"

namespace tamsel::tools {
namespace {

std::string Waiting(const AreaOptions& options) {
    return fmt::format("{} record{} waiting in the ring", options.recordCount, options.recordCount == 1 ? "" : "s");
}

}  // namespace

int SwitchCaptureOff(const LibraryCalls& calls) {
    const AreaInspection before = os::InspectArea(calls.areaTag);
    if (Refused(before) || !before.options) {
        fmt::print(stderr, "tamsel-monitor: the library could not attach to the capture area; nothing was switched:\n{}",
                   AttachReport(before));
        return 1;
    }
    const AreaOptions& found = *before.options;
    if (!found.enabled) {
        fmt::print(stderr, "tamsel-monitor: capture was off already ({}); nothing switched\n", Waiting(found));
        return 0;
    }
    // The kinds stay as they were, for whoever switches capture on next
    // without choosing them.
    calls.captureOptions(0, found.commands ? 1 : 0, found.daq ? 1 : 0, found.stim ? 1 : 0);
    const AreaInspection after = os::InspectArea(calls.areaTag);
    if (!after.options || after.options->enabled) {
        fmt::print(stderr, "tamsel-monitor: capture was on ({}) and is on still: the library did not switch it off\n{}",
                   KindsOf(found.commands, found.daq, found.stim), AttachReport(after));
        return 1;
    }
    fmt::print(stderr,
               "tamsel-monitor: capture was on ({}), {}: switched it off. A consumer still draining gets nothing "
               "more; the records wait until one takes them or clears the ring\n",
               KindsOf(found.commands, found.daq, found.stim), Waiting(*after.options));
    return 0;
}

}  // namespace tamsel::tools

// tamsel-monitor --switch-off: capture switched off for a consumer that
// ended without doing so (a Wireshark extcap that Windows terminated, a
// monitor killed), while producers still hold the area. It says how it
// found capture, and touches nothing else: the records waiting in the ring
// stay there.
#pragma once

#include "pipeline/capture_session.h"

namespace tamsel::tools {

// The monitor's exit status: 0 when capture is off at the end, 1 when the
// library cannot reach the area or capture stays on.
int SwitchCaptureOff(const LibraryCalls& calls);

}  // namespace tamsel::tools

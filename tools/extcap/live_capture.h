// The capture that Wireshark starts with --capture: the monitor's pipeline
// (drain thread, buffer, pcapng writer) into the fifo, each batch written as
// soon as it is drained, until Wireshark ends this process (SIGTERM) or the
// reader of the fifo goes away.
#pragma once

#include "extcap/extcap_request.h"

namespace tamsel::tools {

// The exit status: 0 when the capture ended as asked; 1 after an error, said
// in one line on standard error (the only thing this extcap writes there).
int RunLiveCapture(const ExtcapRequest& request);

}  // namespace tamsel::tools

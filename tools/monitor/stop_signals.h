// What ends a consumer's run from outside: Ctrl-C (SIGINT), SIGTERM (also how
// Wireshark ends an extcap) and SIGHUP (the terminal closed). Each sets one
// flag that the drain looks at between takes; the run then ends as at the end
// of --duration: what was waiting is taken and written, and capture is
// switched off if this consumer switched it on.
#pragma once

#include <atomic>

namespace tamsel::tools {

// Installs the handlers and returns the flag they set. Also: a reader that
// goes away (a closed pipe or fifo) ends the run through EPIPE rather than
// SIGPIPE, and a file size limit ends it as a full disk does, with a write
// error. The handlers do not restart an interrupted call: a stop ends a
// blocking open or wait at once.
const std::atomic<bool>& InstallStopSignals();

}  // namespace tamsel::tools

// Load and unload hooks of the shared object. A constructor cannot fail the load
// on Linux, so a failed attach leaves the library loaded but detached: every
// call then takes its "lock not acquired" outcome.
//
// The library is linked never to be unloaded before the process ends (-z
// nodelete: dlclose leaves it in place), so the destructor runs only at exit.
// Exit runs it while other threads of the process go on, possibly inside a call
// or about to start one; the area is let go of without unmapping what they use.
#include "platform/platform.h"

namespace {

__attribute__((constructor)) void TamselLoad() {
    if (!tamsel::store::AttachArea()) tamsel::store::DetachArea();
}

__attribute__((destructor)) void TamselUnload() { tamsel::store::DetachAreaAtExit(); }

}  // namespace

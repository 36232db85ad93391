// Load and unload hooks of the shared object. A constructor cannot fail the load
// on Linux, so a failed attach leaves the library loaded but detached: every
// call then takes its "lock not acquired" outcome.
#include "platform/platform.h"

namespace {

__attribute__((constructor)) void TamselLoad() {
    if (!tamsel::store::AttachArea()) tamsel::store::DetachArea();
}

__attribute__((destructor)) void TamselUnload() { tamsel::store::DetachArea(); }

}  // namespace

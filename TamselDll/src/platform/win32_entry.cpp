// The DLL's load and unload hooks. Only tamsel.dll has them; the static archive
// that the tests link attaches when a test asks it to.
//
// The load never fails. For a program linked with the DLL a failed load is a
// crash at start (STATUS_DLL_INIT_FAILED), caused by whichever other process
// made the area's objects unusable for this one, with nothing said. So a
// process that cannot attach keeps the library loaded but detached, as on
// Linux: every call then takes its "lock not acquired" outcome, and the
// monitor, which can run, says which object it cannot open and why.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// Whether this process holds the area, from process attach to process detach.
bool gAttached = false;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            gAttached = tamsel::store::AttachArea();
            // Whatever the failed attach acquired is given back at once.
            if (!gAttached) tamsel::store::DetachArea();
            return TRUE;
        case DLL_PROCESS_DETACH:
            if (gAttached) {
                gAttached = false;
                tamsel::store::DetachArea();
            }
            return TRUE;
        default:  // thread attach and detach: nothing to do
            return TRUE;
    }
}

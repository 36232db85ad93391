// The DLL's load and unload hooks. Only tamsel.dll has them; the static archive
// that the tests link attaches when a test asks it to.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// Set by process attach, cleared by the detach that releases it. A failed attach
// is followed by a process detach (the C runtime's startup code sends it, and
// some loaders do too): whoever sends it first releases, a second one is a no-op.
bool gAttachPending = false;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            gAttachPending = true;
            return tamsel::store::AttachArea() ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            if (gAttachPending) {
                gAttachPending = false;
                tamsel::store::DetachArea();
            }
            return TRUE;
        default:  // thread attach and detach: nothing to do
            return TRUE;
    }
}

// Windows backend: a paging-file mapping for the area and a named mutex for the
// lock. The kernel keeps both alive while any process holds a handle or a view
// and discards them with the last one, so the lifetime needs no help from us.
//
// What the kernel does not give is an initialised header: a newly created mapping
// is all zeroes until its creator has written the initial state. Every attach
// therefore runs while holding the area lock itself, taken before the mapping is
// created or opened. The creator initialises with the lock held; an opener gets
// the lock only after that, and so never meets a half-written header.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tamsel::platform {
namespace {

// How long an attach waits for the lock. A holder that keeps it longer is stuck
// in a call (an initialisation takes microseconds), so the area is whole and
// the attach goes on without it rather than failing the load.
constexpr DWORD AttachLockWaitMs = 500;

// The attach section's own handle of the area lock, and whether it is owned.
HANDLE gAttachLock = nullptr;
bool gAttachLockOwned = false;

// Windows tells only the first waiter that the previous owner died. When that
// waiter is the attach section, the report is kept here: the store asks for it
// while the attach still holds the lock and checks the ring before anyone else
// can use it. Should the attach end before asking, the next lock wait of this
// process hands it on instead.
LONG gDeadOwnerReportPending = 0;

HANDLE CreateOrOpenMutex(const char* name) {
    // The lock handle may be inherited by child processes; no other access rule.
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = TRUE;
    return CreateMutexA(&attributes, FALSE, name);
}

}  // namespace

bool BeginAttach(const AreaNames& names) {
    gAttachLockOwned = false;
    gAttachLock = CreateOrOpenMutex(names.lock);
    if (gAttachLock == nullptr) {
        // The attach itself goes on without a lock; so does the section.
        return true;
    }
    switch (WaitForSingleObject(gAttachLock, AttachLockWaitMs)) {
        case WAIT_OBJECT_0:
            gAttachLockOwned = true;
            break;
        case WAIT_ABANDONED:
            gAttachLockOwned = true;
            InterlockedExchange(&gDeadOwnerReportPending, 1);
            break;
        default:
            break;
    }
    return true;
}

bool AttachFoundDeadLockHolder() { return InterlockedExchange(&gDeadOwnerReportPending, 0) != 0; }

void EndAttach() {
    if (gAttachLockOwned) {
        ReleaseMutex(gAttachLock);
        gAttachLockOwned = false;
    }
    if (gAttachLock != nullptr) {
        CloseHandle(gAttachLock);
        gAttachLock = nullptr;
    }
}

// Closing the last handle or view discards the area atomically in the kernel: a
// newcomer either opens the old area or creates a new one, never half of each.
void BeginDetach() {}
void EndDetach() {}

Handle CreateOrOpenAreaMemory(const char* name, std::uint32_t size, bool* created) {
    // Backed by the paging file, default security, handle not inheritable.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(size), name);
    if (mapping == nullptr) {
        return nullptr;
    }
    const bool opened = GetLastError() == ERROR_ALREADY_EXISTS;
    if (created != nullptr) {
        *created = !opened;
    }
    return mapping;
}

void* MapAreaMemory(Handle memory, std::uint32_t size) {
    if (memory == nullptr) {
        return nullptr;
    }
    void* view = MapViewOfFile(static_cast<HANDLE>(memory), FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) {
        return nullptr;
    }
    // An existing mapping keeps the size its creator gave it; one of another size
    // is not ours, and reading a whole area from it would run off its end.
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view, &region, sizeof region) != sizeof region ||
        region.RegionSize != static_cast<SIZE_T>(size)) {
        UnmapViewOfFile(view);
        return nullptr;
    }
    return view;
}

void UnmapAreaMemory(void* view, std::uint32_t) {
    if (view != nullptr) {
        UnmapViewOfFile(view);
    }
}

void CloseAreaMemory(Handle memory) {
    if (memory != nullptr) {
        CloseHandle(static_cast<HANDLE>(memory));
    }
}

Handle CreateOrOpenAreaLock(const char* name) { return CreateOrOpenMutex(name); }

// A named mutex has no cheap test for "held": every look is a kernel call (under
// Wine a round trip to its server), so the watch is not asked while waiting.
LockOutcome WaitAreaLock(Handle lock, std::uint32_t timeoutMs, const LockWatch* /*watch*/, LockClaim /*claim*/) {
    if (lock == nullptr) {
        return LockOutcome::NotAcquired;
    }
    switch (WaitForSingleObject(static_cast<HANDLE>(lock), static_cast<DWORD>(timeoutMs))) {
        case WAIT_OBJECT_0:
            return InterlockedExchange(&gDeadOwnerReportPending, 0) != 0
                       ? LockOutcome::AcquiredFromDeadOwner
                       : LockOutcome::Acquired;
        case WAIT_ABANDONED:
            InterlockedExchange(&gDeadOwnerReportPending, 0);
            return LockOutcome::AcquiredFromDeadOwner;
        default:
            return LockOutcome::NotAcquired;
    }
}

void ReleaseAreaLock(Handle lock) {
    if (lock != nullptr) {
        ReleaseMutex(static_cast<HANDLE>(lock));
    }
}

void CloseAreaLock(Handle lock) {
    if (lock != nullptr) {
        CloseHandle(static_cast<HANDLE>(lock));
    }
}

std::uint32_t TickCount() { return static_cast<std::uint32_t>(GetTickCount()); }

void YieldTimeSlice() { SwitchToThread(); }

}  // namespace tamsel::platform

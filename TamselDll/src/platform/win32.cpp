// Windows backend: a paging-file mapping for the area and a named mutex for the
// lock. The kernel keeps both alive while any process holds a handle or a view
// and discards them with the last one, so the lifetime needs no help from us.
//
// What the kernel does not give is an initialised header: a newly created mapping
// is all zeroes until its creator has written the initial state. Every attach
// therefore runs while holding the area lock itself, taken before the mapping is
// created or opened. The creator initialises with the lock held; an opener gets
// the lock only after that, and so never meets a half-written header.
//
// Who may use the objects. With default security, an object gets the creator's
// default DACL; an elevated creator's ("Run as administrator") gives the user's
// logon session read access only, and the same user's unelevated programs could
// then never attach. So the objects are created with a DACL of their own (the
// user's SID, SYSTEM and Administrators, full access; nobody else), and opened
// with only the rights the library uses, which is all that an object made by an
// older or a foreign elevated creator may grant.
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

// The security of an object this process creates: full access for the user
// this process runs as (the same SID elevated or not), for SYSTEM and for the
// Administrators group, and for nobody else. All of it lives in this object,
// which must outlive the create call; nothing is allocated.
class UserOnlySecurity {
public:
    // `fullAccess`: what full access is for the kind of object. When the token
    // cannot be read, the object gets default security rather than no object.
    UserOnlySecurity(DWORD fullAccess, bool inheritable) {
        attributes_.nLength = sizeof attributes_;
        attributes_.bInheritHandle = inheritable ? TRUE : FALSE;
        attributes_.lpSecurityDescriptor = nullptr;
        if (Build(fullAccess)) attributes_.lpSecurityDescriptor = &descriptor_;
    }
    UserOnlySecurity(const UserOnlySecurity&) = delete;
    UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

private:
    static constexpr DWORD Entries = 3;
    static constexpr DWORD AclBytes =
        sizeof(ACL) + Entries * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + SECURITY_MAX_SID_SIZE);

    bool ReadUser() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD length = 0;
        const bool read = GetTokenInformation(token, TokenUser, user_, sizeof user_, &length) != 0;
        CloseHandle(token);
        return read;
    }

    bool Build(DWORD fullAccess) {
        DWORD systemBytes = sizeof system_, administratorsBytes = sizeof administrators_;
        if (!ReadUser() || !CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &systemBytes) ||
            !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators_, &administratorsBytes)) {
            return false;
        }
        auto* acl = reinterpret_cast<ACL*>(acl_);
        PSID user = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
        return InitializeAcl(acl, sizeof acl_, ACL_REVISION) &&
               AddAccessAllowedAce(acl, ACL_REVISION, fullAccess, user) &&
               AddAccessAllowedAce(acl, ACL_REVISION, fullAccess, system_) &&
               AddAccessAllowedAce(acl, ACL_REVISION, fullAccess, administrators_) &&
               InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    }

    alignas(TOKEN_USER) BYTE user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    alignas(DWORD) BYTE system_[SECURITY_MAX_SID_SIZE] = {};
    alignas(DWORD) BYTE administrators_[SECURITY_MAX_SID_SIZE] = {};
    alignas(DWORD) BYTE acl_[AclBytes] = {};
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// What the library does with each object, and so all it asks of one that exists.
constexpr DWORD LockRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;
constexpr DWORD MemoryRights = FILE_MAP_READ | FILE_MAP_WRITE;

HANDLE CreateOrOpenMutex(const char* name) {
    // The lock handle may be inherited by child processes. CreateMutexEx asks
    // an existing mutex for these rights alone (CreateMutex asks for all).
    UserOnlySecurity security(MUTEX_ALL_ACCESS, true);
    return CreateMutexExA(security.Attributes(), name, 0, LockRights);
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
    // CreateFileMapping asks an existing mapping for full access, so an existing
    // one is opened first, for what a view needs. Otherwise it is created:
    // backed by the paging file, handle not inheritable. A mapping that appears
    // between the two calls is either opened by the create, or (when it grants
    // too little for that) by the next round.
    constexpr int Rounds = 3;
    for (int round = 0; round < Rounds; ++round) {
        HANDLE mapping = OpenFileMappingA(MemoryRights, FALSE, name);
        if (mapping != nullptr) {
            if (created != nullptr) *created = false;
            return mapping;
        }
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
        UserOnlySecurity security(SECTION_ALL_ACCESS, false);
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                     static_cast<DWORD>(size), name);
        if (mapping != nullptr) {
            if (created != nullptr) *created = GetLastError() != ERROR_ALREADY_EXISTS;
            return mapping;
        }
        if (GetLastError() != ERROR_ACCESS_DENIED) return nullptr;
    }
    return nullptr;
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

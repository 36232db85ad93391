// One process's hold on the shared capture area and the area lock.
//
// The Attachment is filled once by AttachArea, at load, before any exported call
// can run, and is read-only afterwards except for captureStartTick.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "store/capture_header.h"
#include "store/record_stream.h"

namespace tamsel::store {

inline constexpr std::uint32_t LockTimeoutMs = 500;

struct Attachment {
    platform::Handle mutex;        // area lock; null when it could not be had
    platform::Handle mapping;      // the named shared memory
    void* view;                    // the whole area, mapped
    CaptureHeader* header;         // == view; null unless attached
    std::uint8_t* ring;            // view + HeaderSize
    std::uint32_t capacity;        // RingCapacity
    std::uint32_t captureStartTick;  // this process's last switch-on; 0 until then
};

// The process's only attachment.
extern Attachment gAttachment;

// AttachArea and DetachArea are declared with the platform's load hooks.

// Whether a wait that did not simply acquire the lock got it after all: from a
// dead holder, whose ring is then checked and emptied if it is not whole.
bool AcquiredAfterAll(platform::LockOutcome outcome);

// Acquired, or failed after at most LockTimeoutMs. After a dead holder the ring
// is checked and emptied if it is not whole. Fails when not attached or when the
// lock could not be had at attach. Inline, as UnlockArea: every logged record
// takes both.
inline bool LockArea() {
    const Attachment& a = gAttachment;
    if (!a.mutex || !a.header) return false;
    const platform::LockOutcome outcome =
        platform::WaitAreaLock(a.mutex, LockTimeoutMs, nullptr, platform::LockClaim::Ordinary);
    return outcome == platform::LockOutcome::Acquired || AcquiredAfterAll(outcome);
}
inline void UnlockArea() { platform::ReleaseAreaLock(gAttachment.mutex); }
// LockArea for a take, which makes room: while records are being refused, or
// so little is free that appends may be waiting for room (those of records up
// to 12 KB; see LockAreaForAppend), the appends waiting may be held back while
// it waits.
inline constexpr std::uint32_t TakesGoFirstBelowFree = 16384;
bool LockAreaToTake();

// Records this process lost because their call did not get the lock in time.
// The first one's tick and the session it was lost in wait here (0: none) until
// this process's next append that gets the lock, which shows the loss with an
// overflow marker before its own record, unless capture was switched on afresh
// or the ring cleared meanwhile (the area's session generation moved on): a loss
// belongs to the session it happened in. Process-local, like the Attachment.
extern std::uint64_t gLossWithoutLock;
void NoteLossWithoutLock();
void ShowLossWithoutLockNow();
// Caller holds the lock for an append.
inline void ShowLossWithoutLock() {
    if (LoadShared(gLossWithoutLock) != 0) ShowLossWithoutLockNow();
}
// A new attachment: nothing lost to show.
inline void ForgetLossWithoutLock() { StoreShared(gLossWithoutLock, std::uint64_t{0}); }

// The initial state: options 0,1,0,0, empty ring, and a session of its own.
// Caller holds the lock or owns the area exclusively.
void ResetArea();

// The attachment's ring, for the record stream.
inline Ring AttachedRing() { return Ring{gAttachment.header, gAttachment.ring, gAttachment.capacity}; }

// LockArea for an append of a record with `length` payload bytes, which needs the
// lock only if the record may fit: CertainlyRefused, without the lock, when a run
// of refusals is in progress and the ring has no room for it (judged before and,
// when the ring is nearly full, also while waiting for the lock).
enum class AppendLock { Acquired, NotAcquired, CertainlyRefused };
AppendLock LockAreaForAppendNearlyFull(std::uint16_t length);
inline AppendLock LockAreaForAppend(std::uint16_t length) {
    // Below this much room beyond the record, the next take may be what decides
    // whether it fits: a waiter then keeps asking whether it still needs the lock.
    constexpr std::int64_t NearlyFullRoom = 4096;
    const Ring ring = AttachedRing();
    // The usual case, at the cost of two loads: no run of refusals, and room.
    if (ring.header && AcquireShared(ring.header->overflowed) == 0 && RoomBeyond(ring, length) >= NearlyFullRoom)
        return LockArea() ? AppendLock::Acquired : AppendLock::NotAcquired;
    return LockAreaForAppendNearlyFull(length);
}

}  // namespace tamsel::store

// The operating-system services the capture store relies on, and nothing else.
//
// Rules for every backend (one source file per OS, chosen by the build):
// - One shared area and one lock per name for all processes of the user, however
//   many processes attach; the area lives while any process holds it and is gone
//   once the last holder detached or died, so the next attach creates it afresh.
// - Attach and detach run between Begin/End calls that keep every other process
//   from attaching or detaching meanwhile: nobody sees a half-initialised area,
//   and the last one out cannot discard an area that a newcomer just opened.
// - The lock can be taken after its holder died; the wait is bounded.
// - The tick is one machine-wide unsigned 32-bit millisecond counter that wraps.
// - No call allocates on the heap, prints, throws or starts a thread. A failure is
//   a result (null handle, false), never an abort.
// - Handles are opaque to the layers above; null means "none".
#pragma once

#include <cstdint>

namespace tamsel::platform {

using Handle = void*;

// The names the store asks for; a backend may decorate them (prefix, user id)
// but must map equal names to the same objects in every process.
struct AreaNames {
    const char* memory;
    const char* lock;
};

// Lifetime sections around the store's attach and detach. BeginAttach returning
// false means the area cannot be reached at all; the attach then fails, and the
// detach that follows must still be safe.
bool BeginAttach(const AreaNames& names);
// Whether the attach section itself took the area lock from a holder that died
// (a backend that guards attach with the area lock learns this first); the store
// then checks the ring before anybody else can use it. Asking clears the report.
bool AttachFoundDeadLockHolder();
void EndAttach();
void BeginDetach();
void EndDetach();

// Named shared memory of `size` bytes, zero-filled when newly created.
// `created` reports whether this call made the object (true) or opened one that
// existed (false). An existing object that this process must not trust (wrong
// owner, looser access, wrong size) is a failure.
Handle CreateOrOpenAreaMemory(const char* name, std::uint32_t size, bool* created);
void* MapAreaMemory(Handle memory, std::uint32_t size);
void UnmapAreaMemory(void* view, std::uint32_t size);
void CloseAreaMemory(Handle memory);

// Named lock shared by all processes, not owned on creation.
enum class LockOutcome {
    Acquired,
    AcquiredFromDeadOwner,  // the previous holder ended while holding it
    NotAcquired,            // timed out or failed
    NoLongerNeeded,         // the watch said so before the lock was had (see below)
};
Handle CreateOrOpenAreaLock(const char* name);

// Something a waiter may watch while the lock is busy: once `needless(context)`
// returns true, the caller has no more use for the lock (its record would be
// refused anyway) and the wait ends with NoLongerNeeded. A backend that can test
// cheaply whether the lock is held may wait for it in a loop that asks the watch
// between polls; one that cannot may ignore the watch. It is never asked after
// the lock was acquired.
struct LockWatch {
    bool (*needless)(const void* context);
    const void* context;
};
// Who asks. A take drains the ring, and how fast it can while producers log is
// what the ring's capacity rests on: a backend may let it wait more eagerly than
// others (Drains). In a ring where appends may be waiting for room a take makes
// that room, and a backend may let it in ahead of them (MakesRoom). Everything
// else is Ordinary.
enum class LockClaim { Ordinary, Drains, MakesRoom };
// Waits at most timeoutMs in all, whatever the watch and the claim. `watch` may
// be null.
LockOutcome WaitAreaLock(Handle lock, std::uint32_t timeoutMs, const LockWatch* watch, LockClaim claim);
void ReleaseAreaLock(Handle lock);
void CloseAreaLock(Handle lock);

// Milliseconds since system start, truncated to 32 bits.
std::uint32_t TickCount();

// Offers the rest of this thread's time slice to another thread that is ready to
// run. A system call: only for an append whose record is refused anyway, never
// on a path that logs or takes a record.
void YieldTimeSlice();

}  // namespace tamsel::platform

// Load and unload: each backend's entry point calls these once per process,
// when the library is loaded and unloaded. They are defined by the store.
// DetachAreaAtExit is the unload of a process that is ending while its other
// threads may still run and call in: it gives up the hold on the area but leaves
// mapped everything a call touches.
namespace tamsel::store {
bool AttachArea();
void DetachArea();
void DetachAreaAtExit();
}  // namespace tamsel::store

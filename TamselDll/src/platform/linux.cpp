// Linux backend: POSIX shared memory for the area, a process-shared robust mutex
// in a small shared object of its own for the lock, and a guard file that gives
// the area the lifetime a Windows named object has.
//
// Lifetime. POSIX shared objects outlive their users, so the backend keeps count
// with two open-file-description locks on one guard file, which the kernel drops
// when a process dies (a fork's child gets its own, see below):
//   byte 0, the gate:     held exclusively for the span of one attach or detach;
//   byte 1, presence:     held shared by every attached process.
// Under the gate, an attacher that can take presence exclusively is the first: it
// discards whatever a crashed generation left behind and creates fresh objects.
// A detacher that can is the last: it unlinks the objects, the guard last of all,
// so that nothing is left in /dev/shm. An attacher that opened the guard before
// the last one removed it waits for that gate and then holds a guard nobody else
// can find: it lets go and opens the guard anew. Only a holder of the gate
// removes the guard, so a guard still linked once its gate is had is the one
// every process meets. A forked child takes a presence lock of its own, so
// neither its exit nor its parent's ends an area that the other still uses; a
// child that could not get one holds nothing and never removes anything.
//
// Trust. Every object is created for this user alone (mode 0600, the user id in
// its name); an existing object with another owner, looser access or the wrong
// size is refused and never mapped.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/linux_lock_block.h"
#include "platform/platform.h"

// ThreadSanitizer has no interceptor for pthread_mutex_clocklock: without being
// told, it misses every lock taken that way and reports the ring accesses under
// it as races (and the unlock as one of a mutex not held).
#if defined(__SANITIZE_THREAD__)
#define TAMSEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAMSEL_THREAD_SANITIZER 1
#endif
#endif
#ifdef TAMSEL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace tamsel::platform {
namespace {

constexpr std::size_t MaxName = 128;
constexpr off_t GateByte = 0;
constexpr off_t PresenceByte = 1;
constexpr std::uint32_t LockReadyMagic = 0x4C534D54;  // "TMSL"

struct Lifetime {
    int guard = -1;       // the guard file, holding our presence (and the gate while attaching)
    int childGuard = -1;  // during fork: the presence prepared for the child
    bool first = false;
    bool detachGated = false;  // this detach holds the gate
    bool forkHandlerInstalled = false;
    dev_t guardDevice = 0;
    ino_t guardInode = 0;
    char guardName[MaxName] = {};
    char memoryName[MaxName] = {};
    char lockName[MaxName] = {};
};
Lifetime gLifetime;

bool Decorate(char (&out)[MaxName], const char* name, const char* suffix) {
    const int n = std::snprintf(out, MaxName, "/%s%s.%u", name, suffix,
                                static_cast<unsigned>(geteuid()));
    return n > 0 && static_cast<std::size_t>(n) < MaxName;
}

// Only an object that this user alone can reach is trusted.
bool IsTrusted(int fd, off_t expectedSize) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
           (expectedSize < 0 || st.st_size == expectedSize);
}

// Growing a file past the process's file-size limit raises SIGXFSZ, whose
// default action ends the process: a size the limit forbids fails here instead,
// before anything is created.
bool FileSizeAllowed(off_t size) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(size) <= limit.rlim_cur;
}

int CreateExclusive(const char* name, off_t size) {
    if (!FileSizeAllowed(size)) {
        errno = EFBIG;
        return -1;
    }
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, size) != 0) {
        close(fd);
        shm_unlink(name);
        return -1;
    }
    return fd;
}

int OpenTrusted(const char* name, off_t size) {
    const int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!IsTrusted(fd, size)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The first attacher creates; the others open. An object missing while others
// are attached (removed by hand) is created afresh rather than failing the load.
int CreateOrOpen(const char* name, off_t size, bool* created) {
    if (!gLifetime.first) {
        const int fd = OpenTrusted(name, size);
        if (fd >= 0 || errno != ENOENT) {
            *created = false;
            return fd;
        }
    }
    *created = true;
    return CreateExclusive(name, size);
}

bool SetByteLock(int fd, off_t byte, short type, bool wait) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// How long an attach or a detach waits for another one to finish. They take
// microseconds; one frozen part-way (stopped, or in a debugger) must not hang
// every other process's load and exit.
constexpr long GateWaitMs = 2000;

bool TakeGate(int fd, const struct timespec& start) {
    for (;;) {
        if (SetByteLock(fd, GateByte, F_WRLCK, false)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long waitedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waitedMs >= GateWaitMs) return false;
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

// A forked child shares its parent's open file description of the guard, and so
// its parent's presence lock. Before the fork, the parent takes a presence lock on
// a new description for the child; the child keeps it, the parent drops its
// reference. So the child is counted from its first instant, and a parent that
// detaches at once cannot mistake itself for the last holder.
void PreparePresenceForChild() {
    Lifetime& l = gLifetime;
    l.childGuard = -1;
    if (l.guard < 0) return;
    const int fd = shm_open(l.guardName, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != l.guardDevice || st.st_ino != l.guardInode ||
        !SetByteLock(fd, PresenceByte, F_RDLCK, false)) {
        close(fd);
        return;
    }
    l.childGuard = fd;
}

void DropPresenceForChild() {
    if (gLifetime.childGuard >= 0) close(gLifetime.childGuard);
    gLifetime.childGuard = -1;
}

void KeepPresenceAsChild() {
    Lifetime& l = gLifetime;
    if (l.guard < 0) return;
    if (l.childGuard < 0) {
        // No presence of its own (no descriptor to spare at the fork, say). The
        // inherited descriptor leads to the parent's description, and a detach
        // through it would take the parent's gate and count the parent's
        // presence as its own. So the child lets go of it: it never takes the
        // gate, never removes the objects, and works on the inherited view until
        // it exits. The parent's locks stay as they are; they go with the
        // description's last descriptor, the parent's.
        close(l.guard);
        l.guard = -1;
        return;
    }
    // Also drops our reference to the parent's description. Close-on-exec like
    // every descriptor here: a program the child execs must not hold the area.
    dup3(l.childGuard, l.guard, O_CLOEXEC);
    close(l.childGuard);
    l.childGuard = -1;
}

// How a caller that finds the lock busy waits for it (WaitBusyAreaLock).
//
// glibc's robust mutex never spins: a caller that finds it taken sleeps in the
// kernel at once, and from then on every release pays a wake-up call, also one
// whose sleeper has already gone. Nor may a waiter simply poll: the lock is held
// for well under a microsecond, but moving the lock word and the lines it
// guards (header, ring bytes) from one core to another costs up to half a
// microsecond a line on a virtual machine, and a waiter that polled without
// pause would take the lock the instant it is let go, between two calls of a
// holder in a run of them, so that the lock changed hands on every record. So:
// - Every waiter looks at the lock word less and less often (the pauses between
//   looks doubling up to a cap), tries only when it reads free (a try on a held
//   lock writes its line), and writes nothing meanwhile: a holder in a run of
//   calls keeps the lines in its cache, and the waiter gets the lock in a gap
//   a little later.
// - An append (LockClaim::Ordinary) does so for PoliteWaitNs, then naps between
//   looks for NapWaitNs: producers in a burst wait their turn off the cores,
//   which the holder and the consumer need, and without the kernel's wait, so
//   that releases stay plain stores. Every phase of the wait is budgeted by the
//   clock, never by a count of naps: a nap lasts as long as the thread's timer
//   slack makes it (50 us by default, but 10 ms or more under some services and
//   desktops), and only the clock keeps the whole wait within its bound.
// - A take (LockClaim::Drains) never naps and looks more often, for
//   TakeWaitNs: how fast the consumer takes while producers log is what the
//   ring's capacity rests on. Nor does it yield its core: on a busy machine the
//   core would go to another program for a whole time slice.
// - Whoever has not got the lock by then sleeps in the kernel for the rest of
//   the bound (pthread_mutex_clocklock): a holder that was descheduled, or
//   frozen, is waited for there without a core.
constexpr std::uint64_t PoliteWaitNs = 20000;
constexpr int MaxPausesBetweenLooks = 1024;
// As long as a hundred naps last with the default timer slack of 50 us.
constexpr std::uint64_t NapWaitNs = 7000000;
constexpr long NapNs = 20000;
constexpr std::uint64_t TakeWaitNs = 100000;
constexpr int TakeMaxPausesBetweenLooks = 64;

// A take in a ring that appends wait to find room in (LockClaim::MakesRoom)
// would lose the rush for the lock that every take's room starts far more often
// than its share. So it also notes when it began to wait; appends that watch
// hold back while that note is fresh. A note goes stale by itself, so a take
// killed while waiting holds nobody back for long.

// An append into a nearly full ring (one with a watch) may become certain to be
// refused while it waits, and is then done without the lock. Until then it
// naps between looks instead of spinning: sixteen producers spinning on the
// lock word and the header take those lines away from the holder on every
// poll, and their cores away from the consumer, which is what makes room. The
// ring absorbs the nap. It watches for WatchWaitNs (a hundred naps with the
// default timer slack), then waits like anyone.
constexpr std::uint64_t WatchWaitNs = 10000000;
constexpr int WatchPollsPerRound = 2;
constexpr long WatchNapNs = 50000;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The owner's thread id in glibc's lock word (the rest are futex flags).
inline bool LockWordHeld(pthread_mutex_t* mutex) {
    return (__atomic_load_n(&mutex->__data.__lock, __ATOMIC_RELAXED) & FUTEX_TID_MASK) != 0;
}

std::uint64_t MonotonicNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

int TryLockPolitely(pthread_mutex_t* mutex, std::uint64_t forNs, int maxPauses) {
    const std::uint64_t start = MonotonicNs();
    for (int pauses = 1;;) {
        for (int i = 0; i < pauses; ++i) CpuRelax();
        if (LockWordHeld(mutex)) {
            if (pauses < maxPauses) pauses *= 2;
        } else {
            const int rc = pthread_mutex_trylock(mutex);
            if (rc != EBUSY) return rc;
        }
        if (MonotonicNs() - start >= forNs) return EBUSY;
    }
}

// A note that is not fresh is cleared here, unless a take noted a new wait
// meanwhile: a take killed while waiting leaves its note behind for good, and
// one left standing would read as fresh again when the stamps come round.
bool TakeIsWaiting(LockBlock* block) {
    std::uint32_t since = __atomic_load_n(&block->takeWaitingSinceUs, __ATOMIC_RELAXED);
    if (since == 0) return false;
    if (TakeNoteIsFresh(since, TakeNoteClockUs())) return true;
    __atomic_compare_exchange_n(&block->takeWaitingSinceUs, &since, 0u, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return false;
}

// The end of a phase of the wait that may last `forNs`, but never past the
// wait's deadline.
std::uint64_t PhaseEnd(std::uint64_t forNs, std::uint64_t deadlineNs) {
    const std::uint64_t end = MonotonicNs() + forNs;
    return end < deadlineNs ? end : deadlineNs;
}

int TryLockNapping(pthread_mutex_t* mutex, std::uint64_t deadlineNs) {
    const std::uint64_t end = PhaseEnd(NapWaitNs, deadlineNs);
    int rc = EBUSY;
    while (rc == EBUSY && MonotonicNs() < end) {
        const struct timespec nap = {0, NapNs};
        nanosleep(&nap, nullptr);
        if (!LockWordHeld(mutex)) rc = pthread_mutex_trylock(mutex);
    }
    return rc;
}

int TryLockAsTake(LockBlock* block) {
    const std::uint32_t since = TakeNoteClockUs();
    __atomic_store_n(&block->takeWaitingSinceUs, since, __ATOMIC_RELAXED);
    const int rc = TryLockPolitely(&block->mutex, TakeWaitNs, TakeMaxPausesBetweenLooks);
    // Unless a later take has noted its own wait meanwhile.
    std::uint32_t expected = since;
    __atomic_compare_exchange_n(&block->takeWaitingSinceUs, &expected, 0u, false, __ATOMIC_RELAXED,
                                __ATOMIC_RELAXED);
    return rc;
}

// EBUSY when the watch saw no more need before the lock was had; what the last
// try said otherwise (EBUSY too when its time ran out).
int TryLockWatching(LockBlock* block, const LockWatch& watch, std::uint64_t deadlineNs, bool* noLongerNeeded) {
    const std::uint64_t end = PhaseEnd(WatchWaitNs, deadlineNs);
    while (MonotonicNs() < end) {
        if (watch.needless(watch.context)) {
            *noLongerNeeded = true;
            return EBUSY;
        }
        for (int i = 0; i < WatchPollsPerRound; ++i) {
            if (!LockWordHeld(&block->mutex) && !TakeIsWaiting(block)) {
                const int rc = pthread_mutex_trylock(&block->mutex);
                if (rc != EBUSY) return rc;
            }
            CpuRelax();
        }
        const struct timespec nap = {0, WatchNapNs};
        nanosleep(&nap, nullptr);
    }
    return EBUSY;
}

Handle FdToHandle(int fd) { return fd < 0 ? nullptr : reinterpret_cast<Handle>(std::intptr_t{fd} + 1); }
int HandleToFd(Handle h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h) - 1); }

}  // namespace

bool BeginAttach(const AreaNames& names) {
    Lifetime& l = gLifetime;
    if (!Decorate(l.guardName, names.memory, "-guard") || !Decorate(l.memoryName, names.memory, "") ||
        !Decorate(l.lockName, names.lock, ""))
        return false;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int fd = -1;
    struct stat st;
    for (;;) {
        fd = shm_open(l.guardName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        if (!IsTrusted(fd, -1) || !TakeGate(fd, start) || fstat(fd, &st) != 0) {
            close(fd);
            return false;
        }
        if (st.st_nlink > 0) break;
        // The last holder removed this guard while we waited for its gate.
        close(fd);
    }
    l.guardDevice = st.st_dev;
    l.guardInode = st.st_ino;
    l.first = SetByteLock(fd, PresenceByte, F_WRLCK, false);
    if (!SetByteLock(fd, PresenceByte, F_RDLCK, true)) {
        close(fd);
        return false;
    }
    if (l.first) {
        // Left behind by a generation whose processes all died.
        shm_unlink(l.memoryName);
        shm_unlink(l.lockName);
    }
    l.guard = fd;
    if (!l.forkHandlerInstalled) {
        l.forkHandlerInstalled = pthread_atfork(PreparePresenceForChild, DropPresenceForChild, KeepPresenceAsChild) == 0;
    }
    return true;
}

// The gate, not the area lock, guards attach here: the lock's dead holders are
// met by the next LockArea.
bool AttachFoundDeadLockHolder() { return false; }

void EndAttach() {
    if (gLifetime.guard >= 0) SetByteLock(gLifetime.guard, GateByte, F_UNLCK, false);
}

void BeginDetach() {
    Lifetime& l = gLifetime;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    l.detachGated = l.guard >= 0 && TakeGate(l.guard, start);
}

void EndDetach() {
    Lifetime& l = gLifetime;
    if (l.guard < 0) return;
    // Without the gate this process cannot tell whether it is the last; it leaves
    // the objects, and the next first attacher discards them.
    if (l.detachGated && SetByteLock(l.guard, PresenceByte, F_WRLCK, false)) {
        // Nobody else holds the area: it goes, as the last handle's object would.
        // The guard goes last: a newcomer that makes a new one meanwhile is the
        // first of a new generation, and must find the old objects gone.
        shm_unlink(l.memoryName);
        shm_unlink(l.lockName);
        shm_unlink(l.guardName);
    }
    close(l.guard);  // drops presence and gate together
    l.guard = -1;
}

Handle CreateOrOpenAreaMemory(const char* /*name: decorated at BeginAttach*/, std::uint32_t size,
                              bool* created) {
    return FdToHandle(CreateOrOpen(gLifetime.memoryName, static_cast<off_t>(size), created));
}

void* MapAreaMemory(Handle memory, std::uint32_t size) {
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, HandleToFd(memory), 0);
    return view == MAP_FAILED ? nullptr : view;
}

void UnmapAreaMemory(void* view, std::uint32_t size) { munmap(view, size); }

void CloseAreaMemory(Handle memory) { close(HandleToFd(memory)); }

Handle CreateOrOpenAreaLock(const char* /*name: decorated at BeginAttach*/) {
    bool created = false;
    const int fd = CreateOrOpen(gLifetime.lockName, sizeof(LockBlock), &created);
    if (fd < 0) return nullptr;
    void* view = mmap(nullptr, sizeof(LockBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) return nullptr;
    auto* block = static_cast<LockBlock*>(view);
    if (created) {
        pthread_mutexattr_t attr;
        bool ok = pthread_mutexattr_init(&attr) == 0 &&
                  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutex_init(&block->mutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
        if (ok) __atomic_store_n(&block->ready, LockReadyMagic, __ATOMIC_RELEASE);
    }
    if (__atomic_load_n(&block->ready, __ATOMIC_ACQUIRE) != LockReadyMagic) {
        munmap(view, sizeof(LockBlock));
        return nullptr;
    }
    return block;
}

namespace {

LockOutcome Outcome(pthread_mutex_t* mutex, int rc) {
    if (rc == 0) return LockOutcome::Acquired;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(mutex);
        return LockOutcome::AcquiredFromDeadOwner;
    }
    return LockOutcome::NotAcquired;
}

// The lock was busy at the first look, or the caller watches.
[[gnu::noinline]] LockOutcome WaitBusyAreaLock(LockBlock* block, std::uint32_t timeoutMs, const LockWatch* watch,
                                               LockClaim claim) {
    pthread_mutex_t* mutex = &block->mutex;
    // A watching append does not try blindly: a waiting take goes first.
    if (watch && !LockWordHeld(mutex) && !TakeIsWaiting(block)) {
        const int rc = pthread_mutex_trylock(mutex);
        if (rc != EBUSY) return Outcome(mutex, rc);
    }
    // The bound counts from here, and every phase below keeps to it.
    const std::uint64_t deadlineNs = MonotonicNs() + std::uint64_t{timeoutMs} * 1000000u;
    const struct timespec deadline = {static_cast<time_t>(deadlineNs / 1000000000u),
                                      static_cast<long>(deadlineNs % 1000000000u)};
    int rc = EBUSY;
    if (watch) {
        bool noLongerNeeded = false;
        rc = TryLockWatching(block, *watch, deadlineNs, &noLongerNeeded);
        if (noLongerNeeded) return LockOutcome::NoLongerNeeded;
    }
    if (rc == EBUSY) {
        switch (claim) {
            case LockClaim::MakesRoom:
                rc = TryLockAsTake(block);
                break;
            case LockClaim::Drains:
                rc = TryLockPolitely(mutex, TakeWaitNs, TakeMaxPausesBetweenLooks);
                break;
            case LockClaim::Ordinary:
                rc = TryLockPolitely(mutex, PoliteWaitNs, MaxPausesBetweenLooks);
                if (rc == EBUSY) rc = TryLockNapping(mutex, deadlineNs);
                break;
        }
    }
    if (rc == EBUSY) {
#ifdef TAMSEL_THREAD_SANITIZER
        __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
        rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
        __tsan_mutex_post_lock(mutex,
                               rc == 0 || rc == EOWNERDEAD ? __tsan_mutex_try_lock
                                                           : __tsan_mutex_try_lock_failed,
                               0);
#else
        rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
    }
    return Outcome(mutex, rc);
}

}  // namespace

LockOutcome WaitAreaLock(Handle lock, std::uint32_t timeoutMs, const LockWatch* watch, LockClaim claim) {
    LockBlock* block = static_cast<LockBlock*>(lock);
    if (!watch) {
        const int rc = pthread_mutex_trylock(&block->mutex);
        if (rc != EBUSY) return Outcome(&block->mutex, rc);
    }
    return WaitBusyAreaLock(block, timeoutMs, watch, claim);
}

void ReleaseAreaLock(Handle lock) { pthread_mutex_unlock(&static_cast<LockBlock*>(lock)->mutex); }

void CloseAreaLock(Handle lock) { munmap(lock, sizeof(LockBlock)); }

// The boot-time clock counts time asleep, as the Windows tick does: a monitor
// that turns ticks into wall-clock times stays right across a suspend. It costs
// what the monotonic clock costs (both are read in the vDSO).
std::uint32_t TickCount() {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

void YieldTimeSlice() { sched_yield(); }

}  // namespace tamsel::platform

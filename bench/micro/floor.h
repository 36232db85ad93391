// The floor's primitives: the same kind of lock the platform layer uses for the
// area, taken and released uncontended, and the same tick read. Inline, so the
// floor pays no call the library's own path would not pay.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>

namespace tamsel::bench {

// A named mutex of its own, as the area's lock is.
inline HANDLE FloorMutex() {
    static HANDLE mutex = CreateMutexA(nullptr, FALSE, "tamsel-micro-bench-floor-mutex");
    return mutex;
}
inline void FloorLock(HANDLE m) { WaitForSingleObject(m, 500); }
inline void FloorUnlock(HANDLE m) { ReleaseMutex(m); }
inline std::uint32_t FloorTick() { return GetTickCount(); }
using FloorLockHandle = HANDLE;

}  // namespace tamsel::bench

#else
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

namespace tamsel::bench {

// A robust, process-shared mutex in a shared mapping of its own, as the area's is.
inline pthread_mutex_t* FloorMutex() {
    static pthread_mutex_t* mutex = [] {
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        auto* m = static_cast<pthread_mutex_t*>(page);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(m, &attr);
        pthread_mutexattr_destroy(&attr);
        return m;
    }();
    return mutex;
}
inline void FloorLock(pthread_mutex_t* m) { pthread_mutex_lock(m); }
inline void FloorUnlock(pthread_mutex_t* m) { pthread_mutex_unlock(m); }
// Milliseconds of one clock, as the library's tick computes them.
inline std::uint32_t MillisecondsOf(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}
// The clock the library's tick reads.
inline std::uint32_t FloorTick() { return MillisecondsOf(CLOCK_BOOTTIME); }
using FloorLockHandle = pthread_mutex_t*;

}  // namespace tamsel::bench
#endif

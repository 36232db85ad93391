#include "tick_pause.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "support/child_process.h"

namespace tamsel::test {
namespace {

// Every read looks at gArmed only: the other tests' calls pay nothing more.
std::atomic<bool> gArmed{false};
std::mutex gMutex;
std::condition_variable gChanged;
bool gPaused = false, gReleased = false;

// A read that stops waits at most this long, so that a test that fails before
// releasing it cannot hang the binary.
constexpr auto LongestPause = EventTimeout;

void MaybePause() {
    if (!gArmed.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(gMutex);
    if (!gArmed || gPaused) return;
    gPaused = true;
    gChanged.notify_all();
    gChanged.wait_for(lock, LongestPause, [] { return gReleased; });
}

}  // namespace

void ArmTickPause() {
    std::lock_guard<std::mutex> lock(gMutex);
    gArmed = true;
    gPaused = false;
    gReleased = false;
}

bool WaitForTickPause(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(gMutex);
    return gChanged.wait_for(lock, timeout, [] { return gPaused; });
}

void ReleaseTickPause() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gReleased = true;
        gArmed = false;
    }
    gChanged.notify_all();
}

}  // namespace tamsel::test

// The linker sends the library's reads of platform::TickCount here (-Wl,--wrap
// with its mangled name) and the real one to __real_.
extern "C" std::uint32_t __real__ZN6tamsel8platform9TickCountEv();

extern "C" std::uint32_t __wrap__ZN6tamsel8platform9TickCountEv() {
    tamsel::test::MaybePause();
    return __real__ZN6tamsel8platform9TickCountEv();
}

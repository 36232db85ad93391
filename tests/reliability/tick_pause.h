// The library's reads of its tick, for a test that must put a race's worst
// interleaving in place. The reliability binary is linked with the platform's
// TickCount, by its mangled name, going through a wrapper (see CMakeLists.txt)
// that passes every read through unless a pause is armed.
#pragma once

#include <chrono>

namespace tamsel::test {

// The next tick read, on whichever thread, stops there until ReleaseTickPause.
void ArmTickPause();
// Waits until a read has stopped; false if none did within `timeout`.
bool WaitForTickPause(std::chrono::milliseconds timeout);
// Lets the stopped read (if any) go on, and disarms.
void ReleaseTickPause();

}  // namespace tamsel::test

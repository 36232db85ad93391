// A process that ends while another of its threads is in the middle of logging
// and draining, as a producer whose worker thread is still busy when main
// returns: the library's unload at exit must leave that thread nothing unmapped
// to touch, and the area must still go with its last holder. Run many times,
// since whether the thread is inside a call at the moment of the unload is luck.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "storm_support.h"
#include "support/child_process.h"
#include "tamsel.h"

namespace tamsel::test {
namespace {

using namespace std::chrono;

// Globals: the worker goes on after main's frame is gone.
std::atomic<std::uint64_t> gCalls{0};
decltype(&::AddXcpCommand) gAddXcpCommand = nullptr;
decltype(&::GetXcpCommand) gGetXcpCommand = nullptr;

void LogAndDrainForever() {
    std::uint8_t packet[64] = {0x10};
    std::uint8_t payload[64 + TAMSEL_RECORD_OVERHEAD];
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t timestamp = 0;
    for (;;) {
        gAddXcpCommand(packet, sizeof packet, XcpFromSlave);
        gGetXcpCommand(sizeof payload, payload, &length, &type, &timestamp);
        gCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

// In that helper, the process lives on for a few milliseconds after the
// library's unload: a destructor of this program runs after those of a library
// it loaded later. Whatever the unload left behind, the worker meets it then.
bool gLingerAtExit = false;
__attribute__((destructor)) void LingerAtExit() {
    if (gLingerAtExit) usleep(5000);
}

// Loads the library as a program would, starts the worker, and returns from
// main once the worker is well under way. Exit status 0 unless something crashed.
TAMSEL_HELPER(EndsWhileCalling) {
    void* library = dlopen(TAMSEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) return 3;
    auto captureOptions = reinterpret_cast<decltype(&::CaptureOptions)>(dlsym(library, "CaptureOptions"));
    gAddXcpCommand = reinterpret_cast<decltype(&::AddXcpCommand)>(dlsym(library, "AddXcpCommand"));
    gGetXcpCommand = reinterpret_cast<decltype(&::GetXcpCommand)>(dlsym(library, "GetXcpCommand"));
    if (!captureOptions || !gAddXcpCommand || !gGetXcpCommand) return 4;
    captureOptions(1, 1, 1, 1);
    gLingerAtExit = true;
    std::thread(LogAndDrainForever).detach();
    while (gCalls.load(std::memory_order_relaxed) < 1000) std::this_thread::yield();
    return 0;
}

// About a third of such exits crashed when the unload unmapped the area, so 150
// runs leave a fault no chance to hide. TAMSEL_EXIT_RUNS sets another number:
// under the sanitizers each run takes a second or more.
int ConfiguredRuns() {
    const char* text = std::getenv("TAMSEL_EXIT_RUNS");
    const int given = text ? std::atoi(text) : 0;
    return given > 0 ? given : 150;
}

TEST(ExitTest, ProcessEndsWhileAnotherThreadIsInACall) {
    const int Runs = ConfiguredRuns();
    int crashed = 0, failed = 0, lastStatus = 0;
    const auto start = steady_clock::now();
    for (int run = 0; run < Runs; ++run) {
        auto process = ChildProcess::Spawn("EndsWhileCalling");
        const int status = process->Wait();
        if (status >= 128) ++crashed;
        if (status != 0) {
            ++failed;
            lastStatus = status;
        }
    }
    const double seconds = duration_cast<milliseconds>(steady_clock::now() - start).count() / 1000.0;
    std::ostringstream figures;
    figures << Runs << " processes ended with a thread in a call, " << crashed << " crashed, " << seconds << " s";
    PrintFigures("exit while calling", figures.str());
    EXPECT_EQ(failed, 0) << "last exit status " << lastStatus << " (128 + signal when killed)";

    // The last of them removed the area as it went.
    const std::string memory =
        "/dev/shm/tamsel-" TAMSEL_TEST_AREA_TAG "-mem-map-file." + std::to_string(geteuid());
    struct stat st;
    EXPECT_NE(stat(memory.c_str(), &st), 0) << memory << " outlived its last holder";
}

}  // namespace
}  // namespace tamsel::test

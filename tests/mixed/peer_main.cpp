// The program that the mixed-architecture tests start, built for 32- and for
// 64-bit Windows, each copy beside the test copy of tamsel.dll of its own
// architecture; both copies meet under the same object names. One role a run,
// told on the command line; like a test helper it reports on stdout, one event
// a line, and waits for the test's word on stdin:
//   producer ID COUNT      loads the DLL, says "loaded"; on "go" logs COUNT
//                          checked records (and a comment every 50th), says
//                          "logged"; ends on the next word
//   consumer               loads the DLL, switches capture on, says
//                          "capturing R" (R: CaptureOptions' result); then on
//                          "drain" takes every waiting record, one line each,
//                          "took RESULT TYPE HEX-PAYLOAD", then "drained"; on
//                          "comment TEXT" logs TEXT and says "commented R" (R:
//                          AddComment's result); on "restart" switches capture
//                          off and on again, says "restarted R" (R: the
//                          switch-on's result); ends on "bye" or when the test
//                          goes away
//   keeper TEXT            loads the DLL, switches capture on, logs TEXT, says
//                          "loaded"; ends on the next word
//   dies-holding-the-lock  through the internals: takes the area lock, leaves
//                          a whole record and a torn one, says "holding" and
//                          waits to be killed
//   holds-objects MEMORY-DACL LOCK-DACL
//                          without the library: creates the area's mapping, in
//                          a new area's state, and its mutex, each with the
//                          DACL given (SDDL), as an elevated creator with
//                          default security leaves them; says "holding" (or
//                          "exists" when they were there already); ends on
//                          the next word
//   storm-producer ID SEED TEST-PID
//                          through the internals: logs checked records of
//                          random length for ever, in batches under one hold
//                          of the lock, keeping its slot of the storm tally
//                          (storm_tally.h); says "ready" first
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/capture_area.h"
#include "store/record_stream.h"
#include "storm_tally.h"
#include "support/loaded_dll.h"
#include "support/records.h"
#include "support/torn_ring.h"
#include "tamsel.h"

namespace {

using namespace tamsel::test;

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Hear() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::string();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text.empty() ? "-" : text;
}

std::string TestDll() { return BesideThisProgram(TAMSEL_TEST_DLL); }

// The type of a producer's record follows from its sequence number, so that the
// test can check it: commands and answers of both protocols and both directions.
std::uint8_t TypeOf(std::uint32_t sequence) {
    static const std::uint8_t types[] = {CcpFromMaster, CcpFromSlave, XcpFromMaster, XcpFromSlave};
    return types[sequence % 4];
}

int Producer(const std::vector<std::string>& args) {
    const auto id = static_cast<std::uint16_t>(std::stoul(args.at(0)));
    const auto count = static_cast<std::uint32_t>(std::stoul(args.at(1)));
    LoadedDll dll(TestDll());
    if (!dll.Load()) {
        Say("load failed " + std::to_string(dll.LoadError()));
        return 1;
    }
    Say("loaded");
    if (Hear() != "go") return 2;
    for (std::uint32_t sequence = 0; sequence < count; ++sequence) {
        const auto record = MakeCheckedRecord(id, sequence, 8 + sequence % 53);
        if (dll.addXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()), TypeOf(sequence)) != 1) {
            Say("refused");
            return 3;
        }
        if (sequence % 50 == 49) {
            const std::string text = "producer " + std::to_string(id) + " at " + std::to_string(sequence);
            if (dll.addComment(text.c_str()) != 1) {
                Say("refused");
                return 3;
            }
        }
    }
    Say("logged");
    Hear();
    return 0;
}

int Consumer() {
    LoadedDll dll(TestDll());
    if (!dll.Load()) {
        Say("load failed " + std::to_string(dll.LoadError()));
        return 1;
    }
    Say("capturing " + std::to_string(dll.captureOptions(1, 1, 1, 1)));
    for (;;) {
        const std::string word = Hear();
        if (word == "drain") {
            for (;;) {
                const Taken t = Take(dll);
                if (t.result == 0) break;
                Say("took " + std::to_string(t.result) + " " + std::to_string(t.type) + " " + Hex(t.payload));
            }
            Say("drained");
        } else if (word.rfind("comment ", 0) == 0) {
            Say("commented " + std::to_string(dll.addComment(word.substr(8).c_str())));
        } else if (word == "restart") {
            dll.captureOptions(0, 1, 1, 1);
            Say("restarted " + std::to_string(dll.captureOptions(1, 1, 1, 1)));
        } else {
            return 0;
        }
    }
}

int Keeper(const std::vector<std::string>& args) {
    LoadedDll dll(TestDll());
    if (!dll.Load()) {
        Say("load failed " + std::to_string(dll.LoadError()));
        return 1;
    }
    dll.captureOptions(1, 1, 1, 1);
    dll.addComment(args.at(0).c_str());
    Say("loaded");
    Hear();
    return 0;
}

int DiesHoldingTheLock() {
    if (!HoldTheLockOverATornRecord()) {
        Say("no area");
        return 1;
    }
    Say("holding");
    Hear();
    return 0;
}

// Security attributes from an SDDL text; the descriptor lives as long as the process.
bool SecurityOf(const std::string& sddl, SECURITY_ATTRIBUTES* attributes) {
    *attributes = SECURITY_ATTRIBUTES{sizeof *attributes, nullptr, FALSE};
    return ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                &attributes->lpSecurityDescriptor, nullptr) != 0;
}

int HoldsObjects(const std::vector<std::string>& args) {
    using namespace tamsel::store;
    SECURITY_ATTRIBUTES memorySecurity, lockSecurity;
    if (!SecurityOf(args.at(0), &memorySecurity) || !SecurityOf(args.at(1), &lockSecurity)) {
        Say("bad DACL");
        return 1;
    }
    // The creator's own handles have every right, whatever the DACL grants others.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &memorySecurity, PAGE_READWRITE, 0, AreaSize,
                                        AREA_MEMORY_NAME);
    const bool mappingExisted = GetLastError() == ERROR_ALREADY_EXISTS;
    HANDLE mutex = CreateMutexA(&lockSecurity, FALSE, AREA_LOCK_NAME);
    if (mapping == nullptr || mutex == nullptr || mappingExisted || GetLastError() == ERROR_ALREADY_EXISTS) {
        Say("exists");
        return 1;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) {
        Say("no view");
        return 1;
    }
    // What the library's creator writes into a new area.
    const Ring ring{static_cast<CaptureHeader*>(view), static_cast<std::uint8_t*>(view) + HeaderSize, RingCapacity};
    EmptyRing(ring);
    StoreOptionWord(*ring.header, InitialOptionWord);
    UnmapViewOfFile(view);
    Say("holding");
    Hear();
    CloseHandle(mutex);
    CloseHandle(mapping);
    return 0;
}

// Busy for about `us` microseconds, without giving up the processor (and so
// without a system call that a kill could wait for).
void SpinFor(std::uint32_t us) {
    LARGE_INTEGER frequency, now, until;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&until);
    until.QuadPart += frequency.QuadPart * us / 1000000;
    do {
        QueryPerformanceCounter(&now);
    } while (now.QuadPart < until.QuadPart);
}

int StormProducer(const std::vector<std::string>& args) {
    using namespace tamsel::store;
    const auto id = static_cast<std::uint16_t>(std::stoul(args.at(0)));
    std::mt19937 random(static_cast<std::uint32_t>(std::stoul(args.at(1))));
    const unsigned long testProcess = std::stoul(args.at(2));
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, StormTallyName(testProcess).c_str());
    auto* tally = mapping == nullptr ? nullptr
                                     : static_cast<StormSlot*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (tally == nullptr || id == 0 || id >= StormSlots) {
        Say("no tally");
        return 1;
    }
    StormSlot& slot = tally[id];
    if (!AttachArea()) {
        Say("attach failed");
        return 1;
    }
    Say("ready");
    for (std::uint32_t sequence = 0;;) {
        // The largest record first: the lock is asked for as AddXcpCommand asks.
        if (LockAreaForAppend(MaxStormRecord) != AppendLock::Acquired) continue;
        __atomic_store_n(&slot.holding, 1u, __ATOMIC_SEQ_CST);
        // A batch under one hold, with short pauses in between: the lock is held
        // long enough that many kills land while it is, in the middle of a record.
        const std::uint32_t batch = 1 + random() % StormBatch;
        std::uint32_t appended = 0;
        for (std::uint32_t i = 0; i < batch; ++i, ++sequence) {
            const auto record = MakeCheckedRecord(id, sequence, 8 + random() % (MaxStormRecord - 7));
            if (AppendRecord(AttachedRing(), tamsel::platform::TickCount, CcpFromMaster, record.data(),
                             static_cast<std::uint16_t>(record.size())) == AppendResult::Appended) {
                ++appended;
            }
            SpinFor(random() % 40);
        }
        __atomic_store_n(&slot.holding, 0u, __ATOMIC_SEQ_CST);
        UnlockArea();
        __atomic_add_fetch(&slot.appended, appended, __ATOMIC_SEQ_CST);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string role = argc >= 2 ? argv[1] : "";
    const std::vector<std::string> args(argv + (argc >= 2 ? 2 : 1), argv + argc);
    try {
        if (role == "producer") return Producer(args);
        if (role == "consumer") return Consumer();
        if (role == "keeper") return Keeper(args);
        if (role == "dies-holding-the-lock") return DiesHoldingTheLock();
        if (role == "storm-producer") return StormProducer(args);
        if (role == "holds-objects") return HoldsObjects(args);
    } catch (const std::exception& e) {  // a missing or malformed argument
        std::fprintf(stderr, "tamsel-mixed-peer %s: %s\n", role.c_str(), e.what());
        return 98;
    }
    std::fprintf(stderr, "tamsel-mixed-peer: no role '%s'\n", role.c_str());
    return 99;
}

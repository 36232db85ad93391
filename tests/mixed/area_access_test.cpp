// Who can use the area's objects. A program elevated with default security
// leaves objects that the same user's other programs may only read: a program
// linked with the library must still start and run, detached, and the monitor
// must say which object it cannot use. Objects that grant just the rights the
// library uses are enough for it. And the objects the library makes itself let
// in the user, SYSTEM and Administrators, each with full access, and nobody
// else. Each case runs with the objects made by a program of one architecture
// and met by one of the other where the build has both (peers.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "peers.h"

namespace tamsel::test {
namespace {

using A = Architecture;

// What Everyone gets from an elevated creator's default DACL, as the user's
// logon session does on Windows: read and execute.
constexpr const char* ReadAndExecute = "D:(A;;GRGX;;;WD)";
// Just what the library does with each object: map a view to read and write
// (FILE_MAP_READ | FILE_MAP_WRITE), wait for and release the mutex
// (SYNCHRONIZE | MUTEX_MODIFY_STATE).
constexpr const char* MapToReadAndWrite = "D:(A;;0x6;;;WD)";
constexpr const char* WaitAndRelease = "D:(A;;0x100001;;;WD)";

// What the probe says when every call answered as if the lock were not had.
constexpr const char* DetachedAnswers = "CaptureOptions 0 AddComment 1 AddXcpCommand 1 GetXcpCommand 0 took nothing";
// A fresh area: capture switched on, a comment and a packet logged, the comment
// taken with one record left ("probe" and its zero, in hex).
constexpr const char* FreshAreaAnswers =
    "CaptureOptions 1 AddComment 1 AddXcpCommand 1 GetXcpCommand 2 took 70726f626500";

// `first` makes the objects, `second` meets them.
struct Pair {
    const char* name;
    A first;
    A second;
};

void PrintTo(const Pair& pair, std::ostream* out) { *out << pair.name; }

std::vector<Pair> PairsOfThisBuild() {
#ifdef TAMSEL_X86_TREE
    return {{"X64ThenX64", A::X64, A::X64}, {"X86ThenX64", A::X86, A::X64}, {"X64ThenX86", A::X64, A::X86}};
#else
    return {{"X86ThenX86", A::X86, A::X86}};
#endif
}

std::unique_ptr<ChildProcess> StartProbe(A architecture) {
    return ChildProcess::SpawnProgram(ProgramOf(architecture, "bin/tamsel-linked-probe.exe"));
}

// The probe's first word, or how it ended without one.
std::string FirstWord(ChildProcess& probe) {
    std::string line;
    if (probe.ReadLine(&line)) return line;
    char code[32];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(probe.Wait()));
    return std::string("(ended with exit code ") + code + " before a word)";
}

std::string CallsOf(ChildProcess& probe) {
    std::string line;
    if (!probe.WriteLine("calls") || !probe.ReadLine(&line)) return "(no answer)";
    return line;
}

void SayBye(ChildProcess& child) {
    child.WriteLine("bye");
    EXPECT_EQ(child.Wait(), 0);
}

class AreaAccessTest : public ::testing::TestWithParam<Pair> {};

TEST_P(AreaAccessTest, AProgramLinkedWithTheLibraryRunsDetachedBesideObjectsItMayOnlyRead) {
    const Pair& pair = GetParam();
    auto holder = SpawnPeer(pair.first, {"holds-objects", ReadAndExecute, ReadAndExecute});
    ASSERT_TRUE(holder->WaitFor("holding"));

    auto probe = StartProbe(pair.second);
    ASSERT_EQ(FirstWord(*probe), "running") << "the load killed the program";
    EXPECT_EQ(CallsOf(*probe), DetachedAnswers);
    SayBye(*probe);

    // The monitor's own report names the object it cannot use, and why.
    auto monitor = ChildProcess::SpawnProgram(ProgramOf(pair.second, "test-bin/tamsel-monitor.exe"),
                                              {"--duration", "1"}, ChildProcess::Stderr::AmongLines);
    std::vector<std::string> said;
    for (std::string line; monitor->ReadLine(&line);) said.push_back(line);
    std::string all;
    for (const std::string& line : said) all += line + "\n";
    EXPECT_EQ(monitor->Wait(), 1) << all;
    const auto lineWith = [&](const std::string& start) {
        const auto found = std::find_if(said.begin(), said.end(),
                                        [&](const std::string& line) { return line.rfind(start, 0) == 0; });
        return found == said.end() ? std::string() : *found;
    };
    EXPECT_NE(lineWith("tamsel-monitor: the library could not attach to the capture area"), "") << all;
    const std::string area = lineWith(std::string("  capture area file mapping ") + AREA_MEMORY_NAME + ": ");
    EXPECT_NE(area.find("refused, it cannot be written by this user"), std::string::npos) << all;
    EXPECT_NE(area.find("(error 5)"), std::string::npos) << "ERROR_ACCESS_DENIED, in the system's words\n" << all;
    EXPECT_NE(lineWith("  what to do: ").find("administrator"), std::string::npos) << all;
    SayBye(*holder);
}

TEST_P(AreaAccessTest, ObjectsThatGrantJustWhatTheLibraryUsesAreEnough) {
    const Pair& pair = GetParam();
    auto holder = SpawnPeer(pair.first, {"holds-objects", MapToReadAndWrite, WaitAndRelease});
    ASSERT_TRUE(holder->WaitFor("holding"));
    auto probe = StartProbe(pair.second);
    ASSERT_EQ(FirstWord(*probe), "running") << "the load killed the program";
    EXPECT_EQ(CallsOf(*probe), FreshAreaAnswers) << "the holder left a new area, which the probe should use";
    SayBye(*probe);
    SayBye(*holder);
}

// "SID 0xMASK" for each entry of a DACL; one entry "not an allowing entry" for any other kind.
std::vector<std::string> EntriesOf(const char* name, bool mapping) {
    HANDLE object = mapping ? OpenFileMappingA(READ_CONTROL, FALSE, name) : OpenMutexA(READ_CONTROL, FALSE, name);
    if (object == nullptr) return {"(cannot be opened to read its security)"};
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<std::string> entries;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        entries.push_back("(no security)");
    } else if (dacl == nullptr) {
        entries.push_back("(no DACL: everyone may do anything)");
    } else {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* entry = nullptr;
            if (!GetAce(dacl, i, &entry) || static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                entries.push_back("not an allowing entry");
                continue;
            }
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            char* sid = nullptr;
            ConvertSidToStringSidA(&allowed->SidStart, &sid);
            char mask[16];
            std::snprintf(mask, sizeof mask, "0x%lx", static_cast<unsigned long>(allowed->Mask));
            entries.push_back(std::string(sid != nullptr ? sid : "?") + " " + mask);
            LocalFree(sid);
        }
    }
    if (descriptor != nullptr) LocalFree(descriptor);
    CloseHandle(object);
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string ThisUsersSid() {
    HANDLE token = nullptr;
    alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    char* sid = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (GetTokenInformation(token, TokenUser, user, sizeof user, &length)) {
            ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid);
        }
        CloseHandle(token);
    }
    const std::string text = sid != nullptr ? sid : "(unknown)";
    LocalFree(sid);
    return text;
}

std::vector<std::string> FullAccessFor(const std::string& user, DWORD fullAccess) {
    char mask[16];
    std::snprintf(mask, sizeof mask, " 0x%lx", static_cast<unsigned long>(fullAccess));
    std::vector<std::string> entries = {user + mask, std::string("S-1-5-18") + mask,  // SYSTEM
                                        std::string("S-1-5-32-544") + mask};          // Administrators
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST_P(AreaAccessTest, TheLibrarysOwnObjectsLetInTheUserSystemAndAdministratorsAlone) {
    const Pair& pair = GetParam();
    auto creator = StartProbe(pair.first);
    ASSERT_EQ(FirstWord(*creator), "running");
    ASSERT_EQ(CallsOf(*creator), FreshAreaAnswers) << "the probe should have made the area";

    const std::string user = ThisUsersSid();
    EXPECT_EQ(EntriesOf(AREA_MEMORY_NAME, true), FullAccessFor(user, SECTION_ALL_ACCESS));
    EXPECT_EQ(EntriesOf(AREA_LOCK_NAME, false), FullAccessFor(user, MUTEX_ALL_ACCESS));

    // And another program opens them: it takes the packet the first one left.
    auto other = StartProbe(pair.second);
    ASSERT_EQ(FirstWord(*other), "running");
    EXPECT_EQ(CallsOf(*other), "CaptureOptions 0 AddComment 1 AddXcpCommand 1 GetXcpCommand 3 took ff00");
    SayBye(*other);
    SayBye(*creator);
}

INSTANTIATE_TEST_SUITE_P(Pairs, AreaAccessTest, ::testing::ValuesIn(PairsOfThisBuild()),
                         [](const ::testing::TestParamInfo<Pair>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsel::test

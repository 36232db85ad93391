// What the monitor learns of the capture area on Windows: the named mapping
// (its size, whether capture is on) and the mutex, each opened as the library
// opens them, and, for an object the library cannot use, why, in the system's
// words. (The library then stays loaded but detached; the inspection is
// checked here on its own.)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "os/os.h"

namespace tamsel::tools::os {
namespace {

constexpr const char* kTag = "inspection_test";
constexpr const char* kMapping = "tamsel-inspection_test-mem-map-file";
constexpr const char* kMutex = "Tamsel-inspection_test-mutex";

// Attributes with the DACL of an SDDL text (null: default security).
SECURITY_ATTRIBUTES* WithDacl(const char* sddl, SECURITY_ATTRIBUTES* attributes) {
    if (sddl == nullptr) return nullptr;
    *attributes = SECURITY_ATTRIBUTES{sizeof *attributes, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &attributes->lpSecurityDescriptor,
                                                              nullptr)) {
        ADD_FAILURE() << "bad SDDL " << sddl;
    }
    return attributes;
}

TEST(AreaInspection, WhatTheMonitorFindsUnderTheAreasNames) {
    // What an elevated creator's default DACL gives the user's other programs.
    constexpr const char* ReadOnly = "D:(A;;GRGX;;;WD)";
    struct Case {
        const char* what;
        DWORD mappingBytes;       // 0: none
        const char* mappingDacl;  // null: default security
        bool mutexForMapping;     // a mutex under the mapping's name
        const char* mutexDacl;    // a mutex under its own name with this DACL; null: none
        bool captureOn;
        const char* details;       // of the capture area; empty when it is not there
        const char* problem;       // expected at the start of the capture area's problem
        const char* lockProblem;   // expected at the start of the lock's problem
        bool deniedAdvice;         // the advice speaks of an elevated creator
    };
    const Case cases[] = {
        {"nothing there", 0, nullptr, false, nullptr, false, "", "", "", false},
        {"the area, capture off", 262144, nullptr, false, nullptr, false, "262144 bytes, capture off", "", "", false},
        {"the area, capture on", 262144, nullptr, false, nullptr, true, "262144 bytes, capture on", "", "", false},
        {"a mapping of another size", 4096, nullptr, false, nullptr, false, "4096 bytes",
         "it is 4096 bytes, not the area's 262144", "", false},
        {"a mutex under the mapping's name", 0, nullptr, true, nullptr, false, "", "it cannot be opened: ", "", false},
        {"an area this user may only read", 262144, ReadOnly, false, nullptr, true, "262144 bytes, capture on",
         "it cannot be written by this user: ", "", true},
        {"a lock this user may not take", 0, nullptr, false, "D:", false, "", "", "it cannot be taken by this user: ",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE object = nullptr, lockObject = nullptr;
        SECURITY_ATTRIBUTES security;
        if (c.mutexForMapping) {
            object = CreateMutexA(nullptr, FALSE, kMapping);
        } else if (c.mappingBytes > 0) {
            object = CreateFileMappingA(INVALID_HANDLE_VALUE, WithDacl(c.mappingDacl, &security), PAGE_READWRITE, 0,
                                        c.mappingBytes, kMapping);
            // The creator's own handle may write, whatever the DACL grants others.
            void* view = MapViewOfFile(object, FILE_MAP_WRITE, 0, 0, 0);
            ASSERT_NE(view, nullptr);
            static_cast<unsigned char*>(view)[0] = c.captureOn ? 1 : 0;
            UnmapViewOfFile(view);
        }
        if (c.mutexDacl != nullptr) lockObject = CreateMutexA(WithDacl(c.mutexDacl, &security), FALSE, kMutex);
        const AreaInspection found = InspectArea(kTag);
        if (object != nullptr) CloseHandle(object);
        if (lockObject != nullptr) CloseHandle(lockObject);
        ASSERT_EQ(found.objects.size(), 2u);
        const AreaObject& area = found.objects[0];
        EXPECT_EQ(area.name, std::string("file mapping ") + kMapping);
        EXPECT_EQ(area.details, c.details);
        EXPECT_EQ(area.problem.rfind(c.problem, 0), 0u) << area.problem;
        // An object that cannot be opened is told in the system's words, with the code: "... (error 6)".
        if (*c.problem != 0 && c.mappingBytes != 4096) {
            EXPECT_NE(area.problem.find("(error "), std::string::npos) << area.problem;
        }
        EXPECT_EQ(found.options.has_value(), c.mappingBytes == 262144);
        if (found.options) {
            EXPECT_EQ(found.options->enabled, c.captureOn);
        }
        const AreaObject& lock = found.objects[1];
        EXPECT_EQ(lock.name, std::string("mutex ") + kMutex);
        EXPECT_EQ(lock.exists, c.mutexDacl != nullptr);
        EXPECT_EQ(lock.problem.rfind(c.lockProblem, 0), 0u) << lock.problem;
        EXPECT_EQ(found.refusedAdvice.find("administrator") != std::string::npos, c.deniedAdvice)
            << found.refusedAdvice;
    }
}

}  // namespace
}  // namespace tamsel::tools::os

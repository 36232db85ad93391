// What the monitor learns of the capture area on Windows: the named mapping
// opened read-only (its size, whether capture is on) and the mutex, and, for
// an object the library cannot use, why, in the system's words. (The library
// then refuses to load, so the monitor meets such an object only when one
// appears after it started; the inspection is checked here on its own.)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include "os/os.h"

namespace tamsel::tools::os {
namespace {

constexpr const char* kTag = "inspection_test";
constexpr const char* kMapping = "tamsel-inspection_test-mem-map-file";
constexpr const char* kMutex = "Tamsel-inspection_test-mutex";

TEST(AreaInspection, WhatTheMonitorFindsUnderTheAreasNames) {
    struct Case {
        const char* what;
        DWORD mappingBytes;   // 0: none
        bool mutexForMapping; // a mutex under the mapping's name
        bool captureOn;
        const char* details;  // of the capture area; empty when it is not there
        const char* problem;  // expected at the start of the capture area's problem
    };
    const Case cases[] = {
        {"nothing there", 0, false, false, "", ""},
        {"the area, capture off", 262144, false, false, "262144 bytes, capture off", ""},
        {"the area, capture on", 262144, false, true, "262144 bytes, capture on", ""},
        {"a mapping of another size", 4096, false, false, "4096 bytes", "it is 4096 bytes, not the area's 262144"},
        {"a mutex under the mapping's name", 0, true, false, "", "it cannot be opened: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE object = nullptr;
        if (c.mutexForMapping) {
            object = CreateMutexA(nullptr, FALSE, kMapping);
        } else if (c.mappingBytes > 0) {
            object = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, c.mappingBytes, kMapping);
            void* view = MapViewOfFile(object, FILE_MAP_WRITE, 0, 0, 0);
            ASSERT_NE(view, nullptr);
            static_cast<unsigned char*>(view)[0] = c.captureOn ? 1 : 0;
            UnmapViewOfFile(view);
        }
        const AreaInspection found = InspectArea(kTag);
        if (object != nullptr) CloseHandle(object);
        ASSERT_EQ(found.objects.size(), 2u);
        const AreaObject& area = found.objects[0];
        EXPECT_EQ(area.name, std::string("file mapping ") + kMapping);
        EXPECT_EQ(area.details, c.details);
        EXPECT_EQ(area.problem.rfind(c.problem, 0), 0u) << area.problem;
        // An object that cannot be opened is told in the system's words, with the code: "... (error 6)".
        if (c.mutexForMapping) {
            EXPECT_NE(area.problem.find("(error "), std::string::npos) << area.problem;
        }
        EXPECT_EQ(found.options.has_value(), c.mappingBytes == 262144);
        if (found.options) {
            EXPECT_EQ(found.options->enabled, c.captureOn);
        }
        EXPECT_EQ(found.objects[1].name, std::string("mutex ") + kMutex);
        EXPECT_FALSE(found.objects[1].exists);
    }
}

}  // namespace
}  // namespace tamsel::tools::os

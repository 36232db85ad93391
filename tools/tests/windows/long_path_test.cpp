// The form in which the tools hand a path to the Windows file calls: a path
// too long for the system's limit gets the \\?\ form, made whole, and any
// other path stays as it was.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "os/win32_path.h"
#include "os/win32_text.h"

namespace tamsel::tools::os::win32 {
namespace {

std::wstring CurrentDirectory() {
    wchar_t here[4 * MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(4 * MAX_PATH, here);
    return std::wstring(here, length);
}

TEST(SystemPath, ALongPathTakesTheLongFormAndAnyOtherStaysAsItIs) {
    const std::wstring part(60, L'p');  // five of them are past any limit
    const std::wstring deep = part + L"\\" + part + L"\\" + part + L"\\" + part + L"\\" + part + L".txt";
    std::wstring here = CurrentDirectory();
    if (here.back() != L'\\') here += L'\\';
    struct Case {
        const char* what;
        std::wstring path;
        std::wstring expected;
    };
    const Case cases[] = {
        {"a short absolute path", L"C:\\data\\out.jsonl", L"C:\\data\\out.jsonl"},
        {"a short relative path", L"out.jsonl", L"out.jsonl"},
        {"a long absolute path", L"C:\\" + deep, L"\\\\?\\C:\\" + deep},
        {"a long path with slashes, . and ..", L"C:/x/../" + part + L"/./" + part + L"/" + part + L"/" + part + L"/" +
                                                   part + L".txt",
         L"\\\\?\\C:\\" + deep},
        {"a long share path", L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
        {"a long relative path", deep, L"\\\\?\\" + here + deep},
        {"the long form already", L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
        {"a device", L"\\\\.\\pipe\\tamsel", L"\\\\.\\pipe\\tamsel"},
        {"nothing", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8(SystemPath(c.path).c_str()), Utf8(c.expected.c_str()));
    }
}

}  // namespace
}  // namespace tamsel::tools::os::win32

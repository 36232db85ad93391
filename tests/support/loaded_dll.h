// The test copy of tamsel.dll as a Windows program meets it without an import
// library: LoadLibrary from beside the executable, and the five calls found by
// their plain names. Header only, so that programs built outside the test suite
// (the other architecture's peers) use it too.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tamsel.h"

namespace tamsel::test {

// `file` in the directory of this process's executable.
inline std::string BesideThisProgram(const std::string& file) {
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string self(path, length);
    return self.substr(0, self.find_last_of("\\/") + 1) + file;
}

template <typename Function>
Function FindCall(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The DLL loaded into this process, and its five calls.
class LoadedDll {
public:
    explicit LoadedDll(std::string path) : path_(std::move(path)) {}
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;
    ~LoadedDll() { Unload(); }

    // False when the DLL did not load or lacks one of the calls.
    bool Load() {
        module_ = LoadLibraryA(path_.c_str());
        loadError_ = module_ == nullptr ? GetLastError() : 0;
        if (module_ == nullptr) return false;
        captureOptions = FindCall<decltype(&::CaptureOptions)>(module_, "CaptureOptions");
        clearBuffer = FindCall<decltype(&::ClearBuffer)>(module_, "ClearBuffer");
        addXcpCommand = FindCall<decltype(&::AddXcpCommand)>(module_, "AddXcpCommand");
        addComment = FindCall<decltype(&::AddComment)>(module_, "AddComment");
        getXcpCommand = FindCall<decltype(&::GetXcpCommand)>(module_, "GetXcpCommand");
        return captureOptions && clearBuffer && addXcpCommand && addComment && getXcpCommand;
    }
    void Unload() {
        if (module_ != nullptr) FreeLibrary(module_);
        module_ = nullptr;
    }
    DWORD LoadError() const { return loadError_; }
    const std::string& Path() const { return path_; }

    decltype(&::CaptureOptions) captureOptions = nullptr;
    decltype(&::ClearBuffer) clearBuffer = nullptr;
    decltype(&::AddXcpCommand) addXcpCommand = nullptr;
    decltype(&::AddComment) addComment = nullptr;
    decltype(&::GetXcpCommand) getXcpCommand = nullptr;

private:
    std::string path_;
    HMODULE module_ = nullptr;
    DWORD loadError_ = 0;
};

// One GetXcpCommand, with room for the tests' records.
struct Taken {
    std::int32_t result = 0;
    std::vector<std::uint8_t> payload;
    std::uint8_t type = 0xEE;
    std::uint32_t timestamp = 0;
};

inline Taken Take(const LoadedDll& dll) {
    Taken t;
    std::uint8_t buffer[1024];
    std::uint16_t length = 0;
    t.result = dll.getXcpCommand(sizeof buffer, buffer, &length, &t.type, &t.timestamp);
    if (t.result >= 1) t.payload.assign(buffer, buffer + length);
    return t;
}

// A comment's payload is its text with the terminating zero.
inline std::vector<std::uint8_t> CommentBytes(const char* text) {
    return std::vector<std::uint8_t>(text, text + std::strlen(text) + 1);
}

}  // namespace tamsel::test

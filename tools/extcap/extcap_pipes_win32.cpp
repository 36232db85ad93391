// Windows: Wireshark makes each of the extcap's pipes as a named pipe of one
// instance in byte mode, 64 KiB each way, and waits for the extcap to connect
// to all of them; the extcap opens its ends as a client. Wireshark ends the
// extcap by terminating it: nothing here may hold back what was written.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>

#include "extcap/extcap_pipes.h"
#include "os/win32_text.h"

namespace tamsel::tools::extcap_pipes {
namespace {

using os::win32::ErrorText;
using os::win32::Wide;

// How long a client waits for the one instance that another client holds.
constexpr DWORD kBusyWaitMs = 5000;
// While nothing has come, a read looks at the pipe this often.
constexpr DWORD kReadLookMs = 1;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The client's end of the named pipe, as a descriptor of the C runtime; -1
// with *code.
int Connect(const std::string& path, DWORD access, bool waitWhileBusy, DWORD* code) {
    const std::wstring name = Wide(path);
    for (;;) {
        const HANDLE pipe = CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(pipe), access == GENERIC_READ ? _O_RDONLY : 0);
            if (fd < 0) {
                *code = ERROR_TOO_MANY_OPEN_FILES;
                CloseHandle(pipe);
            }
            return fd;
        }
        *code = GetLastError();
        if (*code != ERROR_PIPE_BUSY || !waitWhileBusy || !WaitNamedPipeW(name.c_str(), kBusyWaitMs)) return -1;
        waitWhileBusy = false;  // once
    }
}

int TryConnect(const std::string& path, DWORD access, bool* notYet, std::string* error) {
    DWORD code = 0;
    const int fd = Connect(path, access, false, &code);
    // Not made yet, or its one instance not free yet.
    *notYet = fd < 0 && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PIPE_BUSY);
    if (fd < 0 && !*notYet) *error = "cannot open the control pipe " + path + ": " + ErrorText(code);
    return fd;
}

}  // namespace

// As on Linux, where a fifo takes this much in one piece (PIPE_BUF).
const std::size_t kWholeWriteBytes = 4096;

int OpenCaptureFifo(const std::string& path, std::string* error, bool* stopped) {
    // Wireshark ends the extcap by terminating it: no stop comes while it opens.
    *stopped = false;
    DWORD code = 0;
    const int fd = Connect(path, GENERIC_WRITE, true, &code);
    if (fd < 0) *error = "cannot open the fifo " + path + ": " + ErrorText(code);
    return fd;
}

void LetReaderGo(const std::string& path) {
    // The named pipe is there before the extcap starts: connecting and going
    // again ends Wireshark's wait for the capture at once.
    DWORD code = 0;
    const int fd = Connect(path, GENERIC_WRITE, true, &code);
    if (fd >= 0) _close(fd);
}

int TryOpenControlIn(const std::string& path, bool* notYet, std::string* error) {
    return TryConnect(path, GENERIC_READ, notYet, error);
}

int TryOpenControlOut(const std::string& path, bool* notYet, std::string* error) {
    return TryConnect(path, GENERIC_WRITE, notYet, error);
}

ReadOutcome ReadControl(int handle, int timeoutMs, std::string* bytes) {
    // A synchronous pipe end has no read that gives up in time: the read waits
    // until bytes are there to be had at once.
    const HANDLE pipe = HandleOf(handle);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    DWORD waiting = 0;
    for (;;) {
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) return ReadOutcome::Closed;
        if (waiting > 0) break;
        if (std::chrono::steady_clock::now() >= deadline) return ReadOutcome::Idle;
        Sleep(kReadLookMs);
    }
    char chunk[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, chunk, std::min<DWORD>(waiting, sizeof chunk), &got, nullptr)) return ReadOutcome::Closed;
    bytes->append(chunk, got);
    return ReadOutcome::Data;
}

bool WriteControl(int handle, const std::string& message) {
    const HANDLE pipe = HandleOf(handle);
    std::size_t done = 0;
    while (done < message.size()) {
        DWORD written = 0;
        if (!WriteFile(pipe, message.data() + done, static_cast<DWORD>(message.size() - done), &written, nullptr) ||
            written == 0) {
            return done > 0;
        }
        done += written;
    }
    return true;
}

void ClosePipe(int handle) {
    if (handle >= 0) _close(handle);
}

}  // namespace tamsel::tools::extcap_pipes

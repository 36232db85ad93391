// Windows: Wireshark's side serves each pipe as Wireshark makes it, a named
// pipe of one instance in byte mode with 64 KiB each way, overlapped on its
// side, and waits for the extcap to connect to it as a client.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

#include "os/win32_text.h"
#include "wireshark_side.h"

namespace tamsel::tools::test {
namespace {

constexpr DWORD kPipeBytes = 65536;

HANDLE Serve(const std::string& path) {
    return CreateNamedPipeW(os::win32::Wide(path).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kPipeBytes, kPipeBytes, 300, nullptr);
}

// One overlapped operation, started by `start` and waited for `sliceMs` at a
// time until it ends or `giveUp()` (then it is cancelled). The bytes it
// moved, or -1 with *code.
template <typename Start, typename GiveUp>
long Overlapped(HANDLE pipe, Start start, GiveUp giveUp, DWORD sliceMs, DWORD* code) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BOOL done = start(&overlapped);
    *code = done ? ERROR_SUCCESS : GetLastError();
    DWORD moved = 0;
    if (done || *code == ERROR_IO_PENDING) {
        while (!done && WaitForSingleObject(overlapped.hEvent, sliceMs) == WAIT_TIMEOUT) {
            if (giveUp()) {
                CancelIoEx(pipe, &overlapped);
                break;
            }
        }
        done = GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
        *code = done ? ERROR_SUCCESS : GetLastError();
    }
    CloseHandle(overlapped.hEvent);
    return done ? static_cast<long>(moved) : -1;
}

// Waits for the extcap to connect, until `giveUp()`.
template <typename GiveUp>
bool AwaitClient(HANDLE pipe, GiveUp giveUp) {
    if (pipe == INVALID_HANDLE_VALUE) return false;
    DWORD code = 0;
    const auto connect = [&](OVERLAPPED* overlapped) { return ConnectNamedPipe(pipe, overlapped); };
    // A client that came before the wait: connected already.
    return Overlapped(pipe, connect, giveUp, 20, &code) >= 0 || code == ERROR_PIPE_CONNECTED;
}

bool PastDeadline(std::chrono::steady_clock::time_point deadline) { return std::chrono::steady_clock::now() > deadline; }

// As Wireshark closes its end when a capture stops: the extcap's next write
// fails with ERROR_PIPE_NOT_CONNECTED.
void ClosePipeEnd(HANDLE* pipe) {
    if (*pipe == INVALID_HANDLE_VALUE) return;
    DisconnectNamedPipe(*pipe);
    CloseHandle(*pipe);
    *pipe = INVALID_HANDLE_VALUE;
}

}  // namespace

std::string PipePath(const TempDir&, const std::string& name) {
    static std::atomic<unsigned> made{0};
    return "\\\\.\\pipe\\tamsel-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made) + "-" +
           name;
}

struct ToolbarSide::Ends {
    HANDLE to = INVALID_HANDLE_VALUE, from = INVALID_HANDLE_VALUE;
};

ToolbarSide::ToolbarSide(const std::string& toExtcap, const std::string& fromExtcap) : ends_(new Ends) {
    ends_->to = Serve(toExtcap);
    ends_->from = Serve(fromExtcap);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const auto late = [&] { return PastDeadline(deadline); };
    const bool to = AwaitClient(ends_->to, late);
    open_ = AwaitClient(ends_->from, late) && to;
}

ToolbarSide::~ToolbarSide() {
    CloseToExtcap();
    ClosePipeEnd(&ends_->from);
}

bool ToolbarSide::WriteToExtcap(const std::string& message) {
    DWORD code = 0;
    const auto write = [&](OVERLAPPED* overlapped) {
        return WriteFile(ends_->to, message.data(), static_cast<DWORD>(message.size()), nullptr, overlapped);
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    return Overlapped(ends_->to, write, [&] { return PastDeadline(deadline); }, 20, &code) ==
           static_cast<long>(message.size());
}

void ToolbarSide::CloseToExtcap() { ClosePipeEnd(&ends_->to); }

long ToolbarSide::ReadFromExtcap(char* bytes, std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    DWORD waiting = 0;
    while (PeekNamedPipe(ends_->from, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0 &&
           !PastDeadline(deadline)) {
        Sleep(5);
    }
    if (waiting == 0) {
        Sleep(5);  // gone, or nothing yet
        return 0;
    }
    DWORD code = 0;
    const auto read = [&](OVERLAPPED* overlapped) {
        return ReadFile(ends_->from, bytes, static_cast<DWORD>(std::min<std::size_t>(size, waiting)), nullptr,
                        overlapped);
    };
    return std::max(0L, Overlapped(ends_->from, read, [] { return false; }, 100, &code));
}

struct FifoReader::Ends {
    HANDLE pipe = INVALID_HANDLE_VALUE;
};

FifoReader::FifoReader(const std::string& path) : ends_(new Ends) {
    ends_->pipe = Serve(path);
    thread_ = std::thread([this] { Run(); });
}

FifoReader::~FifoReader() { Close(); }

void FifoReader::Run() {
    const auto deadline = std::chrono::steady_clock::now() + 4 * kPatience;
    const auto giveUp = [&] { return closing_.load() || PastDeadline(deadline); };
    if (!AwaitClient(ends_->pipe, giveUp)) return;
    for (;;) {
        char chunk[65536];
        DWORD code = 0;
        const auto read = [&](OVERLAPPED* overlapped) {
            return ReadFile(ends_->pipe, chunk, sizeof chunk, nullptr, overlapped);
        };
        const long n = Overlapped(ends_->pipe, read, giveUp, 50, &code);
        if (n >= 0) {
            Arrived(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (code == ERROR_OPERATION_ABORTED) return;  // given up
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;  // the writer closed its end
        return;
    }
}

void FifoReader::Close() {
    closing_ = true;
    if (thread_.joinable()) thread_.join();
    ClosePipeEnd(&ends_->pipe);
}

}  // namespace tamsel::tools::test

// Windows backend of the tools' system services: Win32 handles behind C
// runtime descriptors, console control handlers, the named mapping opened
// read-only, CreateProcess and Winsock. Text is UTF-16 below this file and
// UTF-8 above it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os/os.h"
#include "os/win32_text.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tamsel::tools::os {
namespace {

constexpr SIZE_T kAreaSize = 262144;
constexpr std::size_t kHeaderSize = 24;
constexpr DWORD kPipeBytes = 64 * 1024;

std::atomic<bool> gStopRequested{false};
// Manual reset: once set, every waiter sees it.
HANDLE gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

using win32::AppendQuoted;
using win32::ErrorText;
using win32::Utf8;
using win32::Wide;

std::string LastErrorText() { return ErrorText(GetLastError()); }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Ctrl-C and Ctrl-Break only ask; the console closed, logoff and shutdown end
// the process as soon as this returns, so for those it returns never: the
// main thread ends the run meanwhile, and its exit ends this thread too.
BOOL WINAPI OnConsoleControl(DWORD event) {
    gStopRequested.store(true, std::memory_order_relaxed);
    SetEvent(gStopEvent);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    Sleep(INFINITE);
    return TRUE;
}

UINT gOriginalOutputCodePage = 0;

void RestoreOutputCodePage() {
    if (gOriginalOutputCodePage != 0) SetConsoleOutputCP(gOriginalOutputCodePage);
}

std::string HostPortText(const std::string& host, std::uint16_t port) {
    return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

HANDLE InheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

void StartWinsock() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET Native(Socket socket) { return static_cast<SOCKET>(socket); }

void NotInherited(SOCKET socket) { SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0); }

// Anonymous pipes have no waitable read: a wait looks at the pipe now and
// then, often at first, then every millisecond.
bool PipeReadable(PipeEnd end) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(reinterpret_cast<HANDLE>(end), nullptr, 0, nullptr, &waiting, nullptr)) return true;  // closed
    return waiting > 0;
}

void PauseWhileWaiting(unsigned round) {
    if (round < 16) {
        SwitchToThread();
    } else {
        Sleep(1);
    }
}

}  // namespace

std::uint32_t TickNow() { return static_cast<std::uint32_t>(GetTickCount()); }

Arguments::Arguments(int argc, char** argv) {
    // Every tool starts here. The C runtime buffers standard error when it is
    // a pipe or a file; on Linux it never is.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // The narrow argv is in the system's code page and loses what it cannot
    // show; the wide command line has every character.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr && count == argc) {
        for (int i = 0; i < count; ++i) texts_.push_back(Utf8(wide[i]));
    } else {
        texts_.assign(argv, argv + argc);
    }
    if (wide != nullptr) LocalFree(wide);
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

std::string ThisProgramPath() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return length > 0 && length < MAX_PATH * 4 ? Utf8(path, static_cast<int>(length)) : std::string();
}

void CatchStopRequests() {
    // A process started in a new process group begins with Ctrl-C ignored.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

const std::atomic<bool>& StopFlag() { return gStopRequested; }

void WaitForStopRequest() {
    while (!gStopRequested.load(std::memory_order_relaxed)) WaitForSingleObject(gStopEvent, 1000);
}

void RequestStop() {
    gStopRequested.store(true, std::memory_order_relaxed);
    SetEvent(gStopEvent);
}

// A write to a pipe without a reader fails with ERROR_NO_DATA; there is no
// signal to keep away.
void ReportWriteFailuresAsErrors() {}

namespace {

// A file opened for writing as a descriptor of the C runtime that takes bytes
// as they are (no _O_TEXT); -1 with *error.
int OpenForWriting(const std::string& path, DWORD disposition, std::string* error) {
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = LastErrorText();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
    if (fd < 0) {
        *error = std::strerror(errno);
        CloseHandle(file);
    }
    return fd;
}

}  // namespace

int CreateOutputFile(const std::string& path, std::string* error) { return OpenForWriting(path, CREATE_ALWAYS, error); }

int OpenAppendFile(const std::string& path, std::string* error) { return OpenForWriting(path, OPEN_ALWAYS, error); }

bool AppendToFile(int fd, const void* bytes, std::size_t size) {
    // Windows has no atomic append (nor has Wine for append-only handles): a
    // lock on a byte far past any end makes the seek and the write one step
    // for every process that appends this way.
    const HANDLE file = HandleOf(fd);
    OVERLAPPED beyond{};
    beyond.Offset = 0xFFFFFFFF;
    beyond.OffsetHigh = 0x7FFFFFFF;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &beyond)) return false;
    LARGE_INTEGER zero{};
    DWORD written = 0;
    const bool ok = SetFilePointerEx(file, zero, nullptr, FILE_END) &&
                    WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
    UnlockFileEx(file, 0, 1, 0, &beyond);
    return ok;
}

void UseBinaryStandardOutput() { _setmode(1, _O_BINARY); }

int OpenInputFile(const std::string& path, std::string* error) {
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = LastErrorText();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY);
    if (fd < 0) {
        *error = std::strerror(errno);
        CloseHandle(file);
    }
    return fd;
}

void UseBinaryStandardInput() { _setmode(0, _O_BINARY); }

long ReadSome(int fd, void* bytes, std::size_t size, std::string* error) {
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ReadFile(HandleOf(fd), bytes, chunk, &read, nullptr)) return static_cast<long>(read);
    const DWORD code = GetLastError();
    // The writer of a pipe closed its end: the input is over.
    if (code == ERROR_BROKEN_PIPE) return 0;
    *error = ErrorText(code);
    return -1;
}

bool IsSameFile(int fd, const std::string& path) {
    const HANDLE named = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = GetFileInformationByHandle(HandleOf(fd), &a) && GetFileInformationByHandle(named, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool IsRegularFile(int fd) { return GetFileType(HandleOf(fd)) == FILE_TYPE_DISK; }

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

long WriteSome(int fd, const void* bytes, std::size_t size, WriteFailure* failure) {
    // Straight to the handle: the C runtime's text mode never sees the bytes.
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (WriteFile(HandleOf(fd), bytes, chunk, &written, nullptr) && written > 0) return static_cast<long>(written);
    const DWORD code = GetLastError();
    // A named pipe's server that closed its end, or disconnected this client
    // first, went away as a reader does.
    failure->readerGone = code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
    failure->error = written == 0 && code == ERROR_SUCCESS ? "write returned no progress" : ErrorText(code);
    return -1;
}

bool CutOffLast(int fd, std::uint64_t bytes, std::string* error) {
    const HANDLE file = HandleOf(fd);
    LARGE_INTEGER here{}, zero{}, cut{};
    if (SetFilePointerEx(file, zero, &here, FILE_CURRENT) && static_cast<std::uint64_t>(here.QuadPart) >= bytes) {
        cut.QuadPart = here.QuadPart - static_cast<LONGLONG>(bytes);
        if (SetFilePointerEx(file, cut, nullptr, FILE_BEGIN) && SetEndOfFile(file)) return true;
    }
    *error = LastErrorText();
    return false;
}

bool WriteAt(int fd, std::uint64_t offset, const void* bytes, std::size_t size, WriteFailure* failure) {
    const HANDLE file = HandleOf(fd);
    LARGE_INTEGER here{}, zero{}, at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    const bool ok = SetFilePointerEx(file, zero, &here, FILE_CURRENT) && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                    WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
    if (!ok) failure->error = LastErrorText();
    SetFilePointerEx(file, here, nullptr, FILE_BEGIN);
    return ok;
}

bool CloseFile(int fd, std::string* error) {
    if (_close(fd) == 0) return true;
    *error = std::strerror(errno);
    return false;
}

// A console answers GetConsoleMode; a file, a pipe or NUL does not (the C
// runtime's isatty also says yes for NUL).
bool IsTerminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(HandleOf(fd), &mode) != 0;
}

bool PrepareTerminal(int fd) {
    const HANDLE console = HandleOf(fd);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    if (!SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    // Comments and texts are UTF-8: the console shows them as such, and gets
    // its own code page back at exit.
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) && gOriginalOutputCodePage == 0) {
        gOriginalOutputCodePage = codePage;
        std::atexit(RestoreOutputCodePage);
    }
    return true;
}

int TerminalColumns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(HandleOf(fd), &info)) return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 1 ? columns : 80;
}

Napper::Napper() {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer_ == nullptr) {
        // Before Windows 10 1803: an ordinary timer, with the system's timer
        // period at 1 ms for as long as this thread naps.
        timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
        raisedResolution_ = timeBeginPeriod(1) == TIMERR_NOERROR;
    }
}

Napper::~Napper() {
    if (timer_ != nullptr) CloseHandle(timer_);
    if (raisedResolution_) timeEndPeriod(1);
}

void Napper::Nap(std::chrono::nanoseconds length) {
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<LONGLONG>(1, static_cast<LONGLONG>(length.count() / 100));  // relative, 100 ns units
    if (timer_ != nullptr && SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer_, INFINITE);
        return;
    }
    Sleep(static_cast<DWORD>(std::max<long long>(1, length.count() / 1000000)));
}

void* ReserveMemory(std::size_t bytes) {
    void* memory = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    // Zeroed already; touched now, so that no first write waits for a page.
    if (memory != nullptr) std::memset(memory, 0, bytes);
    return memory;
}

void ReleaseMemory(void* memory, std::size_t) {
    if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

std::uint64_t PhysicalMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

AreaInspection InspectArea(const std::string& tag) {
    const std::string memoryName = tag.empty() ? "tamsel-mem-map-file" : "tamsel-" + tag + "-mem-map-file";
    const std::string lockName = tag.empty() ? "Tamsel-mutex" : "Tamsel-" + tag + "-mutex";
    AreaInspection inspection;

    AreaObject area;
    area.role = "capture area";
    area.name = "file mapping " + memoryName;
    const HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, memoryName.c_str());
    if (mapping == nullptr) {
        const DWORD code = GetLastError();
        // Not there: no process holds the area, and the library makes it.
        if (code != ERROR_FILE_NOT_FOUND) area.problem = "cannot be opened: " + ErrorText(code);
    } else {
        area.exists = true;
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        MEMORY_BASIC_INFORMATION region{};
        if (view == nullptr) {
            area.problem = "cannot be read: " + LastErrorText();
        } else if (VirtualQuery(view, &region, sizeof region) != sizeof region) {
            area.problem = "cannot be measured: " + LastErrorText();
        } else {
            area.details = fmt::format("{} bytes", region.RegionSize);
            if (region.RegionSize != kAreaSize) {
                area.problem = fmt::format("is {} bytes, not the area's {}", region.RegionSize, kAreaSize);
            } else {
                const auto* header = static_cast<const unsigned char*>(view);
                AreaOptions options;
                options.enabled = header[0] != 0;
                options.commands = header[1] != 0;
                options.daq = header[2] != 0;
                options.stim = header[3] != 0;
                std::memcpy(&options.recordCount, header + 4, sizeof options.recordCount);
                static_assert(kHeaderSize >= 8, "the options and the count");
                inspection.options = options;
                area.details += options.enabled ? ", capture on" : ", capture off";
            }
        }
        if (view != nullptr) UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
    inspection.objects.push_back(area);

    AreaObject lock;
    lock.role = "lock";
    lock.name = "mutex " + lockName;
    const HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, lockName.c_str());
    if (mutex == nullptr) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) lock.problem = "cannot be opened: " + ErrorText(code);
    } else {
        lock.exists = true;
        lock.details = "a mutex";
        CloseHandle(mutex);
    }
    inspection.objects.push_back(lock);

    inspection.refusedAdvice =
        "the library uses only a mapping of the area's size and a mutex under these names. Another program holds "
        "one of the names for something else: end it (Process Explorer's Find Handle or Sysinternals' handle.exe "
        "shows which), then start again.";
    inspection.missingAdvice =
        "the library could not make the missing objects; check that this session may create named objects, then "
        "start again.";
    inspection.noAnswerAdvice =
        "the lock did not answer within 500 ms: a process may hold it and not let go (stopped in a debugger?). End "
        "it (handle.exe Tamsel- shows which holds the mutex), then start again.";
    return inspection;
}

bool MakePipe(PipeEnd ends[2], std::string* error) {
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, kPipeBytes)) {
        *error = LastErrorText();
        return false;
    }
    ends[0] = reinterpret_cast<PipeEnd>(read);
    ends[1] = reinterpret_cast<PipeEnd>(write);
    return true;
}

void ClosePipe(PipeEnd end) {
    if (end != kNoPipe) CloseHandle(reinterpret_cast<HANDLE>(end));
}

bool WriteToPipe(PipeEnd end, const void* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(end), static_cast<const char*>(bytes) + done,
                       static_cast<DWORD>(size - done), &written, nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

long ReadFromPipe(PipeEnd end, void* bytes, std::size_t size, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (unsigned round = 0; !PipeReadable(end); ++round) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        PauseWhileWaiting(round);
    }
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(end), bytes, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return static_cast<long>(got);
}

std::optional<Process> StartThisProgram(const std::vector<std::string>& args, const std::vector<PipeEnd>& handed,
                                        std::string* error) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) {
        *error = "cannot find this program's own path";
        return std::nullopt;
    }
    std::wstring line;
    AppendQuoted(&line, path);
    for (const std::string& arg : args) AppendQuoted(&line, Wide(arg));

    // Only the handed ends, and copies of the standard handles, are inherited,
    // and only while the child starts (the caller starts one at a time).
    for (const PipeEnd end : handed) {
        SetHandleInformation(reinterpret_cast<HANDLE>(end), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    HANDLE standard[3] = {InheritableCopy(GetStdHandle(STD_INPUT_HANDLE)),
                          InheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE)),
                          InheritableCopy(GetStdHandle(STD_ERROR_HANDLE))};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = standard[0];
    startup.hStdOutput = standard[1];
    startup.hStdError = standard[2];
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    if (!started) *error = LastErrorText();
    for (HANDLE copy : standard) {
        if (copy != nullptr) CloseHandle(copy);
    }
    for (const PipeEnd end : handed) SetHandleInformation(reinterpret_cast<HANDLE>(end), HANDLE_FLAG_INHERIT, 0);
    if (!started) return std::nullopt;
    CloseHandle(info.hThread);
    return reinterpret_cast<Process>(info.hProcess);
}

PipeEnd HandedPipe(std::size_t, PipeEnd end) { return end; }

int WaitForExit(Process process) {
    const HANDLE handle = reinterpret_cast<HANDLE>(process);
    DWORD code = 1;
    if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(handle, &code)) code = 1;
    CloseHandle(handle);
    return static_cast<int>(code);
}

Socket OpenSocket(bool udp, const std::string& host, std::uint16_t port, bool listen, std::string* error) {
    StartWinsock();
    addrinfo hints{};
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (listen ? AI_PASSIVE : 0);
    addrinfo* found = nullptr;
    if (const int failed = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found)) {
        *error = fmt::format("cannot resolve {}: {}", host, ErrorText(static_cast<DWORD>(failed)));
        return kNoSocket;
    }
    const SOCKET socket = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    bool ok = socket != INVALID_SOCKET;
    if (ok) NotInherited(socket);
    if (ok && listen) {
        ok = bind(socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 &&
             (udp || ::listen(socket, 4) == 0);
    } else if (ok) {
        ok = connect(socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    }
    const int code = WSAGetLastError();
    freeaddrinfo(found);
    if (!ok) {
        *error = fmt::format("cannot {} {}: {}", listen ? "listen at" : "reach", HostPortText(host, port),
                             ErrorText(static_cast<DWORD>(code)));
        if (socket != INVALID_SOCKET) closesocket(socket);
        return kNoSocket;
    }
    if (!udp && !listen) {
        const BOOL on = TRUE;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    return static_cast<Socket>(socket);
}

Socket AcceptConnection(Socket listening) {
    const SOCKET socket = accept(Native(listening), nullptr, nullptr);
    if (socket == INVALID_SOCKET) return kNoSocket;
    NotInherited(socket);
    const BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<Socket>(socket);
}

bool SendAll(Socket socket, const void* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const int n = send(Native(socket), static_cast<const char*>(bytes) + done, static_cast<int>(size - done), 0);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SendDatagram(Socket socket, const void* bytes, std::size_t size, const PeerAddress& to) {
    return sendto(Native(socket), static_cast<const char*>(bytes), static_cast<int>(size), 0,
                  reinterpret_cast<const sockaddr*>(to.bytes), static_cast<int>(to.length)) == static_cast<int>(size);
}

long ReceiveDatagram(Socket socket, void* bytes, std::size_t size, PeerAddress* from) {
    static_assert(sizeof from->bytes >= sizeof(sockaddr_storage), "any address fits");
    int length = sizeof from->bytes;
    const int n = recvfrom(Native(socket), static_cast<char*>(bytes), static_cast<int>(size), 0,
                           reinterpret_cast<sockaddr*>(from->bytes), &length);
    // An ICMP refusal of an earlier datagram shows here as WSAECONNRESET.
    if (n < 0) return -1;
    from->length = static_cast<std::uint32_t>(length);
    return n;
}

long ReceiveStream(Socket socket, void* bytes, std::size_t size) {
    const int n = recv(Native(socket), static_cast<char*>(bytes), static_cast<int>(size), 0);
    return n < 0 ? 0 : n;
}

void ShutdownOutput(Socket socket) { shutdown(Native(socket), SD_SEND); }

void CloseSocket(Socket socket) {
    if (socket != kNoSocket) closesocket(Native(socket));
}

int WaitForInput(Socket socket, PipeEnd pipe, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (unsigned round = 0;; ++round) {
        int ready = 0;
        if (pipe != kNoPipe && PipeReadable(pipe)) ready |= kPipeReady;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (socket != kNoSocket) {
            WSAPOLLFD waiting{Native(socket), POLLRDNORM, 0};
            // With a pipe to watch too, the socket is waited for a slice at a time.
            const long long slice =
                ready != 0 ? 0 : pipe == kNoPipe ? std::max<long long>(left.count(), 0) : std::min<long long>(left.count(), 1);
            if (WSAPoll(&waiting, 1, static_cast<INT>(std::max<long long>(slice, 0))) > 0 && waiting.revents != 0) {
                ready |= kSocketReady;
            }
        } else if (ready == 0 && left.count() > 0) {
            PauseWhileWaiting(round);
        }
        if (ready != 0 || std::chrono::steady_clock::now() >= deadline) return ready;
    }
}

}  // namespace tamsel::tools::os

// Helper processes on Windows: CreateProcess with the helper's stdin and stdout
// on anonymous pipes, TerminateProcess to kill, NtSuspendProcess to freeze.
//
// Anonymous pipes have no waitable read, so each child gets a reader thread that
// turns its output into lines; ReadLine waits on those lines with a time-out.
#include "support/child_process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace tamsel::test {
namespace {

// The exit code of a killed helper, as a shell reports one killed by SIGKILL.
constexpr UINT KilledExitCode = 128 + 9;

// One spawn at a time: while a child's pipe ends are inheritable, no other child
// may be started, or it would hold them open and hide the first one's exit.
std::mutex gSpawnMutex;

// Quoting that the C runtime's command-line parser undoes: backslashes double
// only in front of a quote.
void AppendQuoted(std::string* commandLine, const std::string& argument) {
    // The first call, on an empty command line, writes the program name, so no space goes in front
    // of it.
    if (!commandLine->empty()) {
        commandLine->push_back(' ');
    }
    // An empty argument must be quoted as well, or it would vanish from the child's argv. Without
    // blanks or quotes the text goes in as it is, backslashes included.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        commandLine->append(argument);
        return;
    }
    commandLine->push_back('"');
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // The run of backslashes is doubled and one more escapes the quote: a\"b has one
            // backslash, so 1 * 2 + 1 = 3 of them precede the quote.
            commandLine->append(backslashes * 2 + 1, '\\');
        } else {
            commandLine->append(backslashes, '\\');
        }
        backslashes = 0;
        commandLine->push_back(c);
    }
    commandLine->append(backslashes * 2, '\\');
    commandLine->push_back('"');
}

// Returns an empty string on failure or when the path fills the whole buffer, since it may then be
// cut short. Start refuses an empty name.
std::string ThisExecutable() {
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return {};
    }
    return std::string(path, length);
}

// Makes a duplicate that a child can inherit and leaves the original's inheritance flag alone. The
// caller closes the copy; null means there was nothing to copy or the copy failed.
HANDLE InheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// Resets the handle to null, so a second call on the same variable does nothing and the null
// checks elsewhere see it as closed.
void CloseIfOpen(HANDLE* handle) {
    if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) {
        CloseHandle(*handle);
    }
    *handle = nullptr;
}

using NtProcessCall = LONG(WINAPI*)(HANDLE);

// ntdll.dll is loaded in every Windows process, so a module lookup is enough and there is no
// reference to release. Null when the name is not found.
NtProcessCall NtCall(const char* name) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<NtProcessCall>(
                                  reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

class Win32ChildProcess final : public ChildProcess {
public:
    Win32ChildProcess() = default;
    Win32ChildProcess(const Win32ChildProcess&) = delete;
    Win32ChildProcess& operator=(const Win32ChildProcess&) = delete;

    ~Win32ChildProcess() override {
        // A helper that has not ended by now is killed: no test leaves one behind.
        if (process_ != nullptr && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            Kill();
        }
        // Ends the helper's input.
        CloseIfOpen(&toChild_);
        if (reader_.joinable()) {
            // The reader stops once the write end of the output pipe is gone, which is why the
            // process is ended first. fromChild_ may be closed only after the join, because the
            // reader is still using it until then.
            reader_.join();
        }
        CloseIfOpen(&fromChild_);
        CloseIfOpen(&process_);
    }

    bool Start(const std::string& executable, const std::vector<std::string>& args, Stderr stderrTo) {
        if (executable.empty()) {
            return false;
        }
        std::string commandLine;
        AppendQuoted(&commandLine, executable);
        for (const std::string& argument : args) {
            AppendQuoted(&commandLine, argument);
        }

        std::lock_guard<std::mutex> spawning(gSpawnMutex);
        SECURITY_ATTRIBUTES inheritable{};
        inheritable.nLength = sizeof inheritable;
        inheritable.bInheritHandle = TRUE;
        HANDLE childStdin = nullptr;
        HANDLE childStdout = nullptr;
        if (!CreatePipe(&childStdin, &toChild_, &inheritable, 0)) {
            return false;
        }
        if (!CreatePipe(&fromChild_, &childStdout, &inheritable, 0)) {
            CloseIfOpen(&childStdin);
            return false;
        }
        SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
        HANDLE childStderr =
            stderrTo == Stderr::Inherited ? InheritableCopy(GetStdHandle(STD_ERROR_HANDLE)) : nullptr;

        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childStdin;
        startup.hStdOutput = childStdout;
        startup.hStdError = childStderr != nullptr ? childStderr : childStdout;
        PROCESS_INFORMATION info{};
        const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &info);
        // The child holds its own copies now; ours would keep its pipes open.
        CloseIfOpen(&childStdin);
        CloseIfOpen(&childStdout);
        CloseIfOpen(&childStderr);
        if (!started) {
            CloseIfOpen(&toChild_);
            CloseIfOpen(&fromChild_);
            return false;
        }
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = static_cast<int>(info.dwProcessId);
        closed_ = false;
        reader_ = std::thread([this] { ReadOutput(); });
        return true;
    }

    bool ReadLine(std::string* line, std::chrono::milliseconds timeout) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Wakes for a line or for the end of output. Lines queued before the end are still handed
        // out, because only an empty queue gives false.
        arrived_.wait_for(lock, timeout, [this] { return !lines_.empty() || closed_; });
        if (lines_.empty()) {
            return false;
        }
        *line = std::move(lines_.front());
        lines_.pop_front();
        return true;
    }

    bool WriteLine(const std::string& line) override {
        if (toChild_ == nullptr) {
            return false;
        }
        const std::string text = line + "\n";
        const char* next = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            DWORD written = 0;
            if (!WriteFile(toChild_, next, static_cast<DWORD>(left), &written, nullptr)) {
                return false;
            }
            next += written;
            left -= written;
        }
        return true;
    }

    // Leaves process_ open, so it can be called again and gives the same code. A helper ended by
    // Kill reports 137; -1 stands for not started, still running after the time-out, or a failed
    // query.
    int Wait(std::chrono::milliseconds timeout) override {
        if (process_ == nullptr) {
            return -1;
        }
        if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
            return -1;
        }
        DWORD code = 0;
        if (!GetExitCodeProcess(process_, &code)) {
            return -1;
        }
        return static_cast<int>(code);
    }

    void Kill() override {
        if (process_ == nullptr) {
            return;
        }
        if (frozen_) {
            Thaw();
        }
        TerminateProcess(process_, KilledExitCode);
        // TerminateProcess only starts the ending; the wait makes sure the process is gone when
        // Kill returns.
        WaitForSingleObject(process_, INFINITE);
    }

    void Freeze() override {
        // Looked up once, at the first call. A negative NTSTATUS is a failure, and the run is
        // aborted, since a test that counts on a stopped helper would mean nothing if it kept
        // running.
        static const NtProcessCall suspend = NtCall("NtSuspendProcess");
        if (suspend == nullptr || process_ == nullptr || suspend(process_) < 0) {
            std::fprintf(stderr, "child_process: cannot suspend helper %d\n", pid_);
            std::abort();
        }
        frozen_ = true;
    }

    void Thaw() override {
        static const NtProcessCall resume = NtCall("NtResumeProcess");
        if (resume == nullptr || process_ == nullptr || resume(process_) < 0) {
            std::fprintf(stderr, "child_process: cannot resume helper %d\n", pid_);
            std::abort();
        }
        frozen_ = false;
    }

    int Pid() const override { return pid_; }

private:
    // Body of the reader thread. It cuts the byte stream at newlines and keeps the rest for the
    // next read: "load" followed by "ed\r\nlo" queues "loaded" and keeps "lo". Only this thread
    // touches partial, so the lock is taken just to queue a line.
    void ReadOutput() {
        std::string partial;
        char buffer[4096];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(fromChild_, buffer, sizeof buffer, &got, nullptr) || got == 0) {
                break;
            }
            partial.append(buffer, got);
            std::size_t end;
            while ((end = partial.find('\n')) != std::string::npos) {
                std::string line = partial.substr(0, end);
                // The helper's C runtime writes text-mode line ends.
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                partial.erase(0, end + 1);
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(std::move(line));
                arrived_.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Comes after the last line is queued and wakes a waiting ReadLine, which would otherwise
        // sit out its full time-out.
        closed_ = true;
        arrived_.notify_all();
    }

    HANDLE process_ = nullptr;
    HANDLE toChild_ = nullptr;
    HANDLE fromChild_ = nullptr;
    int pid_ = 0;
    bool frozen_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::string> lines_;
    bool closed_ = true;  // until a helper runs, there is nothing to read
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::SpawnProgram(const std::string& program,
                                                         const std::vector<std::string>& args, Stderr stderrTo) {
    auto child = std::make_unique<Win32ChildProcess>();
    if (!child->Start(program, args, stderrTo)) {
        const DWORD error = GetLastError();
        // Under Wine: the program died before Wine had started it, because its
        // loader did not run (scripts/lib/common.sh, ready_wine_for_tests).
        const char* why = error == ERROR_INTERNAL_ERROR
                              ? "; under Wine, its loader did not run: are its libraries being replaced (dpkg)?"
                              : "";
        std::fprintf(stderr, "child_process: cannot start %s (error %lu)%s\n", program.c_str(),
                     static_cast<unsigned long>(error), why);
    }
    return child;
}

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::string& helper,
                                                  const std::vector<std::string>& args) {
    std::vector<std::string> all{"--tamsel-helper=" + helper};
    all.insert(all.end(), args.begin(), args.end());
    return SpawnProgram(ThisExecutable(), all);
}

}  // namespace tamsel::test

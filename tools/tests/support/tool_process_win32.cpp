// The tools as Windows processes: CreateProcessW in a process group of its
// own, standard input, error and (if asked) output on anonymous pipes, each
// read by a thread of its own, since those pipes have no waitable read.
//
// Signal() sends a console control event, as Ctrl-Break or Ctrl-C would: the
// tools end a run on either as on SIGINT. It needs a console: the tests that
// use it run with one (under Wine: on a terminal of their own).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "os/win32_text.h"
#include "support/tool_process.h"

namespace tamsel::tools::test {
namespace {

using os::win32::AppendQuoted;
using os::win32::Wide;

// The test itself never ends on the console events it sends its tools; the
// tools, which inherit this, take them up again themselves.
const bool gIgnoringConsoleEvents = SetConsoleCtrlHandler(nullptr, TRUE) != 0;

// One start at a time: while a child's pipe ends are inheritable, no other
// child may be started, or it would hold them open and hide the first one's end.
std::mutex gStartMutex;

}  // namespace

// Everything a pipe brings, gathered by a thread until the writer closes it.
struct PipeReader {
    explicit PipeReader(HANDLE readEnd) : pipe(readEnd), thread([this] { Run(); }) {}
    ~PipeReader() {
        if (thread.joinable()) thread.join();
        CloseHandle(pipe);
    }
    void Run() {
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard<std::mutex> lock(mutex);
            text.append(buffer, got);
            arrived.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        arrived.notify_all();
    }
    HANDLE pipe;
    std::mutex mutex;
    std::condition_variable arrived;
    std::string text;
    bool closed = false;
    std::thread thread;
};

ToolProcess::ToolProcess() = default;

struct ToolProcess::System {
    PROCESS_INFORMATION info{};
    HANDLE stdinWrite = nullptr;
    std::unique_ptr<PipeReader> err;
    std::unique_ptr<PipeReader> out;
    std::size_t stderrBytesSeen = 0;
};

std::unique_ptr<ToolProcess> ToolProcess::Start(const std::vector<std::string>& argv,
                                                const std::string& stdoutPath) {
    (void)gIgnoringConsoleEvents;
    std::unique_ptr<ToolProcess> process(new ToolProcess());
    process->system_ = std::make_unique<System>();
    System& system = *process->system_;
    std::wstring line;
    for (const std::string& arg : argv) AppendQuoted(&line, Wide(arg));

    std::lock_guard<std::mutex> starting(gStartMutex);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, errRead = nullptr, errWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &system.stdinWrite, &inheritable, 0) || !CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
        return process;
    }
    SetHandleInformation(system.stdinWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (stdoutPath == kStdoutPipe) {
        CreatePipe(&outRead, &outWrite, &inheritable, 0);
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    } else {
        outWrite = CreateFileW(stdoutPath.empty() ? L"NUL" : Wide(stdoutPath).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                        nullptr, nullptr, &startup, &system.info);
    for (HANDLE handle : {inRead, errWrite, outWrite}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    system.err = std::make_unique<PipeReader>(errRead);
    if (outRead != nullptr) system.out = std::make_unique<PipeReader>(outRead);
    if (!started) {
        std::fprintf(stderr, "tool_process: cannot start %s (error %lu)\n", argv[0].c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return process;
    }
    CloseHandle(system.info.hThread);
    process->pid_ = static_cast<int>(system.info.dwProcessId);
    return process;
}

ToolProcess::~ToolProcess() {
    if (pid_ > 0 && !exited_) {
        TerminateProcess(system_->info.hProcess, 137);
        WaitForSingleObject(system_->info.hProcess, INFINITE);
    }
    if (system_ == nullptr) return;
    CloseStdin();
    system_->err.reset();
    system_->out.reset();
    if (system_->info.hProcess != nullptr) CloseHandle(system_->info.hProcess);
}

bool ToolProcess::ReadMore(std::chrono::steady_clock::time_point deadline) {
    PipeReader& err = *system_->err;
    std::unique_lock<std::mutex> lock(err.mutex);
    const std::size_t had = system_->stderrBytesSeen;
    err.arrived.wait_until(lock, deadline, [&] { return err.text.size() > had || err.closed; });
    if (err.text.size() > had) {
        system_->stderrBytesSeen = err.text.size();
        // The C runtime writes text-mode line ends on standard error.
        stderr_.clear();
        for (std::size_t i = 0; i < err.text.size(); ++i) {
            if (err.text[i] != '\r' || i + 1 >= err.text.size() || err.text[i + 1] != '\n') stderr_ += err.text[i];
        }
        return true;
    }
    return false;
}

int ToolProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    if (exited_) return exitCode_;
    if (WaitForSingleObject(system_->info.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(system_->info.hProcess, &code);
    // Everything it wrote, up to the end of its standard error.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadMore(deadline)) {
    }
    exited_ = true;
    exitCode_ = static_cast<int>(code);
    return exitCode_;
}

void ToolProcess::Signal(int) {
    if (pid_ <= 0 || exited_) return;
    // Ctrl-Break reaches a process group on Windows; Wine delivers Ctrl-C to one instead.
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_)) &&
        !GenerateConsoleCtrlEvent(CTRL_C_EVENT, static_cast<DWORD>(pid_))) {
        std::fprintf(stderr, "tool_process: no console control event reaches %d (error %lu): is there a console?\n",
                     pid_, static_cast<unsigned long>(GetLastError()));
    }
}

void ToolProcess::Terminate() {
    if (pid_ > 0 && !exited_) TerminateProcess(system_->info.hProcess, 1);
}

void ToolProcess::WriteStdin(const std::string& text) {
    DWORD written = 0;
    if (system_->stdinWrite != nullptr) WriteFile(system_->stdinWrite, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void ToolProcess::CloseStdin() {
    if (system_->stdinWrite != nullptr) CloseHandle(system_->stdinWrite);
    system_->stdinWrite = nullptr;
}

std::string ToolProcess::ReadStdoutToEnd(std::chrono::milliseconds timeout) {
    if (system_->out == nullptr) return {};
    PipeReader& out = *system_->out;
    std::unique_lock<std::mutex> lock(out.mutex);
    out.arrived.wait_for(lock, timeout, [&] { return out.closed; });
    return out.text;
}

}  // namespace tamsel::tools::test

// Multi-process tests re-run the test binary itself as a helper process:
//   <test binary> --tamsel-helper=NAME [args...]
// runs the helper registered under NAME (TAMSEL_HELPER) instead of the tests.
// Parent and helper talk in lines: the helper's stdout carries its events to the
// parent, the parent's lines reach the helper's stdin. Tests wait on these events,
// never on sleeps.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tamsel::test {

// Generous bound for any event a test waits for: machines are shared and noisy.
inline constexpr std::chrono::milliseconds EventTimeout{60000};

class ChildProcess {
public:
    // Starts this test binary as helper `helper` with `args`. Never null; a
    // failure to start is a test failure (reported by the caller's ASSERTs on
    // the first event).
    static std::unique_ptr<ChildProcess> Spawn(const std::string& helper,
                                               const std::vector<std::string>& args = {});
    // Where the child's standard error goes: where this process's goes, or into
    // the lines read, after its standard output's (for a tool, which speaks there).
    enum class Stderr { Inherited, AmongLines };
    // The same for another program that speaks lines on the same pipes: this
    // test's counterpart built for another architecture, or a tool.
    static std::unique_ptr<ChildProcess> SpawnProgram(const std::string& program,
                                                      const std::vector<std::string>& args = {},
                                                      Stderr stderrTo = Stderr::Inherited);
    virtual ~ChildProcess() = default;

    // Next line the helper printed, without its newline. False on timeout or when
    // the helper closed its output (exited) first.
    virtual bool ReadLine(std::string* line,
                          std::chrono::milliseconds timeout = EventTimeout) = 0;
    // Reads lines until one equals `expected`; false if the helper ends or times out.
    bool WaitFor(const std::string& expected, std::chrono::milliseconds timeout = EventTimeout);
    virtual bool WriteLine(const std::string& line) = 0;

    // Waits for the helper to exit; its exit code, or -1 on timeout, or 128+signal
    // when it was killed.
    virtual int Wait(std::chrono::milliseconds timeout = EventTimeout) = 0;
    // Kills the helper at once (SIGKILL / TerminateProcess), then reaps it.
    virtual void Kill() = 0;
    // Freezes and thaws it (SIGSTOP / SIGCONT). Only where the platform can.
    virtual void Freeze() = 0;
    virtual void Thaw() = 0;
    virtual int Pid() const = 0;
};

// Inside a helper: tell the parent something, and wait for its word.
void HelperSays(const std::string& line);
std::string HelperHears();  // empty string when the parent closed the pipe

using HelperFunction = int (*)(const std::vector<std::string>& args);
struct HelperRegistration {
    HelperRegistration(const char* name, HelperFunction function);
};

}  // namespace tamsel::test

// Defines a helper: TAMSEL_HELPER(Name) { ...; return exitCode; } with `args` in scope.
#define TAMSEL_HELPER(name)                                                              \
    static int TamselHelper_##name(const std::vector<std::string>& args);                 \
    static ::tamsel::test::HelperRegistration tamselHelperRegistration_##name{#name,       \
                                                                          TamselHelper_##name}; \
    static int TamselHelper_##name([[maybe_unused]] const std::vector<std::string>& args)

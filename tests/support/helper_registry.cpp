// The helper registry and the test binary's main: with --tamsel-helper=NAME the
// binary runs that helper instead of the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "support/child_process.h"

namespace tamsel::test {
namespace {

// Keeps the helpers by name and decides in main whether this process is a helper or the test run.
// HelperRegistration objects fill the map, possibly during static initialization, so it is a
// function-local static that exists from its first use, whatever the order. A helper talks to its
// parent through HelperSays and HelperHears, while the parent follows it with WaitFor.
std::map<std::string, HelperFunction>& Registry() {
    static std::map<std::string, HelperFunction> helpers;
    return helpers;
}

constexpr const char HelperFlag[] = "--tamsel-helper=";

}  // namespace

HelperRegistration::HelperRegistration(const char* name, HelperFunction function) {
    Registry()[name] = function;
}

void HelperSays(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Output to a pipe is buffered; unflushed, the line would not reach the waiting parent.
    std::fflush(stdout);
}

std::string HelperHears() {
    std::string line;
    // End of input looks like an empty line.
    if (!std::getline(std::cin, line)) return std::string();
    return line;
}

bool ChildProcess::WaitFor(const std::string& expected, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // All reads share one deadline, and lines that do not match are consumed.
        if (left.count() <= 0 || !ReadLine(&line, left)) return false;
        if (line == expected) return true;
    }
}

}  // namespace tamsel::test

int main(int argc, char** argv) {
    using namespace tamsel::test;
    if (argc >= 2 && std::string(argv[1]).rfind(HelperFlag, 0) == 0) {
        // sizeof counts the terminating zero, hence the minus one.
        const std::string name = std::string(argv[1]).substr(sizeof(HelperFlag) - 1);
        const auto found = Registry().find(name);
        if (found == Registry().end()) {
            std::fprintf(stderr, "unknown helper %s\n", name.c_str());
            return 99;
        }
        return found->second(std::vector<std::string>(argv + 2, argv + argc));
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

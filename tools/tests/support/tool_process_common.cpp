// What the tools' processes do alike on every system: lines of standard
// error, and a run to the end.
#include "support/tool_process.h"

namespace tamsel::tools::test {

bool ToolProcess::WaitForStderrLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::size_t end;
        while ((end = stderr_.find('\n', scanned_)) != std::string::npos) {
            const std::string line = stderr_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (line.rfind(prefix, 0) == 0) return true;
        }
        if (!ReadMore(deadline)) return false;
    }
}

RunResult RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath,
                  std::chrono::milliseconds timeout) {
    auto process = ToolProcess::Start(argv, stdoutPath);
    RunResult result;
    result.exitCode = process->Wait(timeout);
    result.stderrText = process->StderrSoFar();
    return result;
}

}  // namespace tamsel::tools::test

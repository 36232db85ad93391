#include "tap_fixture.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tamsel::tap::test {
namespace {

const std::string kMonitorPath = TAMSEL_MONITOR_PATH;
const std::string kTapPath = TAMSEL_TAP_PATH;

Bytes BytesOfHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The tap runs as a child of this test process; /proc finds it by name.
int ChildNamed(const std::string& name) {
    DIR* proc = ::opendir("/proc");
    int found = -1;
    while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == name.substr(0, 15)) {
            found = std::stoi(pid);
        }
    }
    if (proc != nullptr) ::closedir(proc);
    return found;
}

}  // namespace

std::vector<Record> PacketsOf(const std::vector<Record>& records) {
    std::vector<Record> packets;
    for (const Record& record : records) {
        if (record.type != 2) packets.push_back(record);
    }
    return packets;
}

std::vector<std::string> CommentsOf(const std::vector<Record>& records) {
    std::vector<std::string> comments;
    for (const Record& record : records) {
        if (record.type == 2) comments.push_back(record.text);
    }
    return comments;
}

Record Packet(int type, const Bytes& bytes) { return Record{type, bytes, ""}; }

bool operator==(const Record& a, const Record& b) { return a.type == b.type && a.bytes == b.bytes && a.text == b.text; }

std::ostream& operator<<(std::ostream& out, const Record& record) {
    if (record.type == 2) return out << "comment \"" << record.text << "\"";
    out << "type " << record.type << ":";
    for (std::uint8_t b : record.bytes) out << ' ' << std::hex << static_cast<int>(b) << std::dec;
    return out;
}

Monitor::Monitor(const tools::test::TempDir& dir) : outputPath_(dir.File("monitor.jsonl")) {
    process_ = tools::test::ToolProcess::Start(
        {kMonitorPath, "--all", "--clear", "--format", "jsonl", "--output", outputPath_});
    started_ = process_->WaitForStderrLine("tamsel-monitor: capture on");
}

std::vector<Record> Monitor::ReadOutput() const {
    std::vector<Record> records;
    std::istringstream lines(tools::test::ReadFile(outputPath_));
    std::string line;
    while (std::getline(lines, line)) {
        // The monitor writes whole lines; a last one still being written is left for later.
        if (lines.eof()) break;
        const nlohmann::json object = nlohmann::json::parse(line);
        // Rows of the monitor's own analysis (a command left unanswered, a
        // note of its decoder) are no records.
        if (object["kind"] == "TIMEOUT" || object["kind"] == "NOTE") continue;
        Record record;
        record.type = object["type"].is_null() ? -1 : object["type"].get<int>();
        if (record.type == 2) {
            record.text = object["text"].get<std::string>();
        } else {
            record.bytes = BytesOfHex(object["hex"].get<std::string>());
        }
        records.push_back(std::move(record));
    }
    return records;
}

bool Monitor::WaitForComment(const std::string& part, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& comment : CommentsOf(ReadOutput())) {
            if (comment.find(part) != std::string::npos) return true;
        }
        // The monitor writes its file whenever the ring runs empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<Record> Monitor::Stop() {
    process_->Signal(SIGTERM);
    if (process_->Wait() != 0) return {};
    return ReadOutput();
}

Tap::Tap(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kTapPath};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = tools::test::ToolProcess::Start(argv);
    if (!process_->WaitForStderrLine("tamsel-tap: listening on")) return;
    std::smatch match;
    const std::string said = process_->StderrSoFar();
    if (std::regex_search(said, match, std::regex(R"(listening on (udp|tcp) 127\.0\.0\.1:(\d+),)"))) {
        port_ = static_cast<std::uint16_t>(std::stoi(match[2]));
    }
    pid_ = ChildNamed("tamsel-tap");
}

int Tap::Stop(int signal) {
    process_->Signal(signal);
    return process_->Wait();
}

std::string Tap::Summary() const {
    const std::string& said = process_->StderrSoFar();
    const std::size_t end = said.size() > 0 && said.back() == '\n' ? said.size() - 1 : said.size();
    const std::size_t start = said.rfind('\n', end - 1);
    std::string line = said.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    const std::string prefix = "tamsel-tap: ";
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
}

long Tap::ResidentKib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

bool Tap::Freeze() {
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kNetTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') return true;
        std::this_thread::yield();
    }
    return false;
}

void Tap::Thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::vector<std::string> TapArgs(const char* transport, std::uint16_t slavePort) {
    return {transport, "--listen", "127.0.0.1:0", "--slave", "127.0.0.1:" + std::to_string(slavePort)};
}

}  // namespace tamsel::tap::test

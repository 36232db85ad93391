// tamsel-extcap-bench: tamsel-extcap as a user records a long DAQ burst with
// it, `tshark -i tamsel -w FILE`, while paced producers log 64-byte DAQ
// records into this build's capture area (the test copy of the library, the
// test-bin extcap in the personal extcap folder of a home of its own).
//
//   tamsel-extcap-bench [--rate=200000] [--seconds=10] [--producers=1] [--search]
//                       [--search-seconds=3] [--bisect=3] [--dir=DIR] [--smoke]
//
// For the burst it prints what the producers offered, what the library
// accepted and refused, and what the file holds: the records, checked to be
// each producer's in order, and overflow markers. --search then looks for
// the rate at which it starts to lose, doubling from the burst's rate and
// bisecting. --smoke runs a small burst and fails unless every record
// accepted is in the file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/area_objects.h"
#include "support/argument_value.h"
#include "support/paced_producers.h"

extern char** environ;

namespace tamsel::bench::extcap {
namespace {

namespace fs = std::filesystem;

constexpr auto kTsharkTimeout = std::chrono::seconds(300);
constexpr int kSkipped = 77;
// The capture runs this long past the burst's end, for what is still on its way.
constexpr int kTailSeconds = 3;

// Waits for a child process; true when it exited with 0. After `timeout` it
// is killed, and that is a failure.
bool WaitChild(pid_t pid, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Options {
    double rate = 200000;
    double seconds = 10;
    std::uint32_t producers = 1;
    bool search = false;
    double searchSeconds = 3;
    int bisect = 3;
    std::string dir;
    bool smoke = false;
};

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* name, std::string* out) { return ArgumentValue(arg, name, out); };
        std::string v;
        if (value("--rate", &v)) {
            o->rate = std::atof(v.c_str());
        } else if (value("--seconds", &v)) {
            o->seconds = std::atof(v.c_str());
        } else if (value("--producers", &v)) {
            o->producers = static_cast<std::uint32_t>(std::atoi(v.c_str()));
        } else if (arg == "--search") {
            o->search = true;
        } else if (value("--search-seconds", &v)) {
            o->searchSeconds = std::atof(v.c_str());
        } else if (value("--bisect", &v)) {
            o->bisect = std::atoi(v.c_str());
        } else if (value("--dir", &v)) {
            o->dir = v;
        } else if (arg == "--smoke") {
            o->smoke = true;
        } else {
            std::fprintf(stderr, "tamsel-extcap-bench: unknown argument %s\n", arg.c_str());
            return false;
        }
    }
    if (o->smoke) {
        o->rate = 20000;
        o->seconds = 1;
        o->search = false;
    }
    return o->rate > 0 && o->seconds > 0 && o->producers >= 1 && o->producers <= kMaxProducers;
}

// A home directory whose tshark finds this build's extcap in its personal
// extcap folder (Wireshark 4.0 and 4.1; 4.2 and later).
class Home {
public:
    explicit Home(const std::string& under) {
        std::string pattern = (fs::path(under) / "tamsel-extcap-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        for (const char* folder : {".config/wireshark/extcap", ".local/lib/wireshark/extcap"}) {
            fs::create_directories(path_ / folder);
            fs::create_symlink(TAMSEL_BENCH_EXTCAP_PATH, path_ / folder / "tamsel-extcap");
        }
    }
    ~Home() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    bool Made() const { return !path_.empty(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

pid_t StartTshark(const Home& home, const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(entry);
    }
    env.push_back("HOME=" + home.Path().string());
    env.push_back("XDG_CONFIG_HOME=" + (home.Path() / ".config").string());
    std::vector<std::string> all = {"tshark"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "tshark", &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool CaptureOn() {
    const std::optional<tools::AreaOptions> options = tools::os::InspectArea(TAMSEL_TEST_TAG).options;
    return options && options->enabled;
}

// What the capture file holds.
struct FileCount {
    std::uint64_t records = 0;  // the producers' DAQ records
    std::uint64_t markers = 0;  // overflow markers (frames of no bytes)
    bool inOrder = true;        // each producer's records in order, none twice
    bool read = false;
};

std::uint32_t U32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

FileCount CountFile(const fs::path& path, std::uint32_t producers) {
    constexpr std::uint32_t kEnhancedPacket = 6;
    constexpr std::size_t kXcpFrameBytes = 14 + 20 + 8 + 4;  // Ethernet, IPv4, UDP, XCP header
    FileCount count;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    count.read = bytes.size() >= 12;
    std::vector<std::uint64_t> next(producers, 0);
    for (std::size_t at = 0; at + 12 <= bytes.size();) {
        const std::uint32_t type = U32(bytes, at), length = U32(bytes, at + 4);
        if (length < 12 || at + length > bytes.size()) break;
        if (type == kEnhancedPacket && length >= 32) {
            const std::uint32_t captured = U32(bytes, at + 20);
            if (captured == 0) {
                ++count.markers;
            } else if (captured == kXcpFrameBytes + kDaqPayloadBytes) {
                const std::size_t payload = at + 28 + kXcpFrameBytes;
                const auto producer = static_cast<std::uint8_t>(bytes[payload]);
                const std::uint32_t sequence = U32(bytes, payload + 1);
                if (producer < producers) {
                    count.inOrder = count.inOrder && sequence >= next[producer];
                    next[producer] = sequence + 1;
                    ++count.records;
                }
            }
        }
        at += length;
    }
    return count;
}

struct Run {
    bool ran = false;
    std::string why;
    PacedOutcome paced;
    FileCount file;
    bool Lossless() const {
        return ran && paced.keptUp && paced.refused == 0 && file.markers == 0 && file.inOrder &&
               file.records == paced.accepted;
    }
};

Run RunAt(const Options& o, double rate, double seconds) {
    Run run;
    const std::string under = !o.dir.empty() ? o.dir : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    Home home(under);
    if (!home.Made()) {
        run.why = "cannot make a home directory under " + under;
        return run;
    }
    const fs::path file = home.Path() / "burst.pcapng", log = home.Path() / "tshark.log";
    const int duration = static_cast<int>(std::ceil(seconds)) + kTailSeconds;
    const pid_t tshark = StartTshark(home, {"-i", "tamsel", "-a", "duration:" + std::to_string(duration), "-w",
                                            file.string(), "-o", "extcap.tamsel.clear:true"},
                                     log);
    if (tshark < 0) {
        run.why = "cannot run tshark";
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!CaptureOn()) {
        int status = 0;
        if (::waitpid(tshark, &status, WNOHANG) == tshark || std::chrono::steady_clock::now() > deadline) {
            std::ifstream in(log);
            run.why = "the capture did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
            ::kill(tshark, SIGKILL);
            ::waitpid(tshark, nullptr, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    PacedProducers producers(o.producers, rate, seconds);
    producers.Start();
    const bool produced = producers.Wait(&run.paced);
    const bool tsharkOk = WaitChild(tshark, kTsharkTimeout);
    run.file = CountFile(file, o.producers);
    run.ran = produced && tsharkOk && run.file.read;
    if (!run.ran) {
        std::ifstream in(log);
        run.why = std::string(produced ? "" : "a producer failed; ") + (tsharkOk ? "" : "tshark failed; ") +
                  (run.file.read ? "" : "no capture file; ") + std::string(std::istreambuf_iterator<char>(in), {});
    }
    return run;
}

void Print(const char* what, double rate, double seconds, const Run& run) {
    std::printf("  %-7s %9.0f/s for %4.1f s: offered %llu, accepted %llu, refused %llu; in the file %llu%s, "
                "%llu overflow markers: %s\n",
                what, rate, seconds, static_cast<unsigned long long>(run.paced.offered),
                static_cast<unsigned long long>(run.paced.accepted), static_cast<unsigned long long>(run.paced.refused),
                static_cast<unsigned long long>(run.file.records), run.file.inOrder ? " in order" : " OUT OF ORDER",
                static_cast<unsigned long long>(run.file.markers),
                run.Lossless() ? "lossless" : (run.paced.keptUp ? "lost" : "lost (the producers fell behind)"));
    std::fflush(stdout);
}

bool TsharkFound() { return std::system("tshark --version >/dev/null 2>&1") == 0; }

int Main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fprintf(stderr, "usage: tamsel-extcap-bench [--rate=R] [--seconds=S] [--producers=P] [--search] "
                             "[--search-seconds=S] [--bisect=N] [--dir=DIR] [--smoke]\n");
        return 2;
    }
    if (!TsharkFound()) {
        std::printf("tamsel-extcap-bench: no tshark here; nothing measured\n");
        return kSkipped;
    }
    std::printf("tamsel-extcap-bench: 64-byte DAQ from %u producer%s into tshark -i tamsel -w FILE\n", o.producers,
                o.producers == 1 ? "" : "s");
    const Run burst = RunAt(o, o.rate, o.seconds);
    if (!burst.ran) {
        std::printf("  the burst did not run: %s\n", burst.why.c_str());
        return 1;
    }
    Print("burst", o.rate, o.seconds, burst);
    if (o.smoke) {
        // Correctness only: what the library accepted is in the file, in order.
        return burst.file.records == burst.paced.accepted && burst.file.inOrder ? 0 : 1;
    }
    if (!o.search) return 0;

    // Doubling from the burst's rate until a run loses (twice: the machine is
    // shared), then bisecting.
    double good = burst.Lossless() ? o.rate : 0, bad = burst.Lossless() ? 0 : o.rate;
    double next = burst.Lossless() ? 2 * o.rate : o.rate / 2;
    for (int steps = 0; next >= 1000;) {
        Run run = RunAt(o, next, o.searchSeconds);
        if (run.ran && !run.Lossless() && run.paced.keptUp) run = RunAt(o, next, o.searchSeconds);
        if (!run.ran) {
            std::printf("  a run at %.0f/s failed: %s\n", next, run.why.c_str());
            return 1;
        }
        Print("search", next, o.searchSeconds, run);
        if (!run.paced.keptUp && run.paced.refused == 0) {
            std::printf("  the producers could offer no more than %.0f/s: the extcap carried all of it\n",
                        run.paced.offeredRate);
            good = run.paced.offeredRate;
            bad = 0;
            break;
        }
        (run.Lossless() ? good : bad) = next;
        if (bad == 0) {
            next = 2 * good;
        } else if (good == 0) {
            next = bad / 2;
        } else if (steps++ < o.bisect) {
            next = (good + bad) / 2;
        } else {
            break;
        }
    }
    if (bad > 0) {
        std::printf("  carried whole up to %.0f/s; loses at %.0f/s\n", good, bad);
    } else {
        std::printf("  carried whole up to %.0f/s (no loss found)\n", good);
    }
    return 0;
}

}  // namespace
}  // namespace tamsel::bench::extcap

int main(int argc, char** argv) {
    if (const std::optional<int> producer = tamsel::bench::RunPacedProducerRole(argc, argv)) return *producer;
    return tamsel::bench::extcap::Main(argc, argv);
}

// tamsel-wireshark-a2l-bench: what an A2L costs the Wireshark dissector. It
// generates the same A2L as tamsel-a2l-bench (--megabytes, 50 by default),
// writes it to a scratch file, and runs tshark:
//
//   - the dissector's Lua reader alone over the file, --repeat times (3),
//     timed inside Lua (CPU seconds of the parse);
//   - tshark over a capture of one packet, wall clock and peak resident size:
//     without an A2L; with the preference tamsel_xcp.a2l on the command line
//     (read when the preferences are applied); with it in the preferences
//     file as well (read when the dissector loads, with a field registered
//     per symbol, then taken over when the preferences are applied).
//
// It prints the figures and judges nothing. --smoke does it all on 1 MB once
// and checks only that the Lua reader read every generated symbol.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "generated_a2l.h"
#include "support/argument_value.h"

namespace {

namespace fs = std::filesystem;
using tamsel::bench::ArgumentValue;

bool Write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

struct Run {
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;  // of this run's tshark
};

// tshark with the dissector, in `home` (its own preferences), the way the
// tests run it.
Run Tshark(const fs::path& home, const std::string& args) {
    const std::string command = "exec env HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                                (home / ".config").string() + "' tshark -X lua_script:" TAMSEL_WIRESHARK_PLUGIN " " +
                                args + " >/dev/null 2>&1";
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// A pcap of one UDP datagram to the slave's port: an XCP CONNECT.
std::string OnePacket() {
    std::string pcap("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8);
    pcap += std::string(8, '\0');
    pcap += std::string("\xFF\xFF\x00\x00\x65\x00\x00\x00", 8);  // raw IPv4
    const std::string ip =
        std::string("\x45\x00\x00\x22\x00\x00\x00\x00\x40\x11\x00\x00\xC0\x00\x02\x01\xC0\x00\x02\x02", 20) +
        std::string("\xC0\x00\x15\xB3\x00\x0E\x00\x00", 8) + std::string("\x02\x00\x00\x00\xFF\x00", 6);
    const std::uint32_t length = static_cast<std::uint32_t>(ip.size());
    std::string header(16, '\0');
    for (int i = 0; i < 4; ++i) {
        header[8 + i] = static_cast<char>(length >> (8 * i));
        header[12 + i] = static_cast<char>(length >> (8 * i));
    }
    return pcap + header + ip;
}

int Usage() {
    std::fprintf(stderr, "usage: tamsel-wireshark-a2l-bench [--megabytes=N] [--repeat=N] [--smoke]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = 50;
    int repeat = 3;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (ArgumentValue(arg, "--megabytes", &value)) {
            megabytes = std::stod(value);
        } else if (ArgumentValue(arg, "--repeat", &value)) {
            repeat = std::max(1, std::stoi(value));
        } else if (arg == "--smoke") {
            smoke = true;
        } else {
            return Usage();
        }
    }
    if (smoke) {
        megabytes = 1;
        repeat = 1;
    }
    const tamsel::bench::GeneratedA2l generated =
        tamsel::bench::GenerateA2l(static_cast<std::size_t>(megabytes * 1000 * 1000));
    const fs::path dir = fs::temp_directory_path() / ("tamsel-wireshark-a2l-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "home" / ".config" / "wireshark");
    const fs::path a2l = dir / "ecu.a2l";
    if (!Write(a2l, generated.text) || !Write(dir / "one.pcap", OnePacket()) ||
        !Write(dir / "list", "ecu.a2l\t" + a2l.string() + "\n")) {
        std::fprintf(stderr, "tamsel-wireshark-a2l-bench: cannot write in %s\n", dir.string().c_str());
        return 1;
    }
    std::printf("A2L of %.1f MB (%zu bytes): %zu measurements, %zu characteristics\n", generated.text.size() / 1e6,
                generated.text.size(), generated.measurements, generated.characteristics);

    int failures = 0;
    const fs::path home = dir / "home";
    const std::string capture = "-r '" + (dir / "one.pcap").string() + "'";
    std::vector<double> parses;
    // The reader is the second script (the dissector is the first): its arguments are lua_script2's.
    for (int run = 0; run < repeat; ++run) {
        const Run checked = Tshark(home, "-X lua_script:" TAMSEL_WIRESHARK_SOURCE "/tests/a2l_reader_check.lua -X "
                                         "lua_script2:" TAMSEL_WIRESHARK_SOURCE " -X lua_script2:'" +
                                             (dir / "list").string() + "' -X lua_script2:'" + (dir / "out").string() +
                                             "' " + capture);
        std::istringstream out(Read(dir / "out"));
        std::string seconds, reading;
        std::getline(out, seconds);
        std::getline(out, reading);
        const std::string expected =
            "ok " + std::to_string(generated.measurements) + " " + std::to_string(generated.characteristics);
        if (!checked.ok || reading.rfind(expected, 0) != 0 || seconds.size() < 10) {
            std::fprintf(stderr, "tamsel-wireshark-a2l-bench: the Lua reader read other than what was generated: %s\n",
                         reading.substr(0, 200).c_str());
            ++failures;
            continue;
        }
        const double took = std::stod(seconds.substr(9));
        parses.push_back(took);
        std::printf("  Lua reader, run %d: %.2f s (%.1f MB/s); tshark %.2f s, peak resident %ld MiB\n", run + 1, took,
                    generated.text.size() / 1e6 / took, checked.seconds, checked.peakKiB / 1024);
    }
    if (!parses.empty()) {
        std::sort(parses.begin(), parses.end());
        std::printf("Lua reader: fastest %.2f s, median %.2f s of %zu\n", parses.front(), parses[parses.size() / 2],
                    parses.size());
    }

    const Run bare = Tshark(home, capture);
    const Run preference = Tshark(home, "-o 'tamsel_xcp.a2l:" + a2l.string() + "' " + capture);
    Write(home / ".config" / "wireshark" / "preferences", "tamsel_xcp.a2l: " + a2l.string() + "\n");
    const Run loaded = Tshark(home, capture);
    for (const auto& [what, run] : {std::pair<const char*, Run>{"without an A2L", bare},
                                    {"with tamsel_xcp.a2l given on the command line", preference},
                                    {"with it in the preferences file (a field per symbol)", loaded}}) {
        std::printf("tshark over one packet %s: %.2f s, peak resident %ld MiB%s\n", what, run.seconds,
                    run.peakKiB / 1024, run.ok ? "" : " (failed)");
        if (!run.ok) ++failures;
    }
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}

#include "tap/tap_options.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "cli/command_line.h"

namespace tamsel::tap {
namespace {

// Listening anywhere but loopback has to be asked for.
constexpr const char* kDefaultHost = "127.0.0.1";
// Idle masters are looked for four times within the time-out: a shorter one
// would keep the tap awake for nothing.
constexpr tools::NumberRange kIdleSeconds{0.01, 1e6, "seconds", "never"};

int UsageError(const std::string& message) { return cli::UsageError("tamsel-tap", message); }

}  // namespace

std::optional<TapOptions> ParseTapOptions(int argc, char** argv, int* exitCode) {
    TapOptions options;
    CLI::App app{"tamsel-tap: forwards XCP on Ethernet between a master and a slave, unchanged, and "
                 "logs every XCP packet through Tamsel, so that tamsel-monitor shows the session.",
                 "tamsel-tap"};
    app.get_formatter()->column_width(30);
    app.footer("The master talks to --listen as if it were the slave. Comments mark sessions,\n"
               "an unreachable slave, framing that does not parse and CTR gaps. Ctrl-C or SIGTERM\n"
               "ends it with a summary on standard error. Exit status: 0 done, 1 runtime error,\n"
               "2 usage error.");
    bool udp = false, tcp = false;
    std::string listen, slave;
    double duration = 0;
    app.add_flag("--udp", udp, "XCP on UDP: datagrams");
    app.add_flag("--tcp", tcp, "XCP on TCP: one slave connection per master connection");
    app.add_option("--listen", listen, "Where masters connect; HOST defaults to 127.0.0.1, PORT 0 picks one")
        ->type_name("[HOST:]PORT")
        ->required();
    app.add_option("--slave", slave, "The slave the traffic goes to; HOST defaults to 127.0.0.1")
        ->type_name("[HOST:]PORT")
        ->required();
    app.add_option("--name", options.name,
                   fmt::format("Start every comment with TEXT (at most {} characters)", kMaxNameChars))
        ->type_name("TEXT");
    auto* durationOption = app.add_option("--duration", duration, "Stop after SECONDS (fractions allowed)")
                               ->type_name("SECONDS")
                               ->check(cli::NumberIn(tools::kRunSeconds));
    app.add_option("--idle-timeout", options.idleSeconds,
                   fmt::format("Forget (UDP) or disconnect (TCP) a master after SECONDS without a byte either way "
                               "(default {:g}; 0: never)",
                               kDefaultIdleSeconds))
        ->type_name("SECONDS")
        ->check(cli::NumberIn(kIdleSeconds));
    app.add_option("--poll-us", options.pollMicroseconds,
                   fmt::format("After traffic, poll this long before sleeping: answers and DAQ are taken "
                               "without a wake-up (default {}; 0 sleeps at once)",
                               kDefaultPollMicroseconds))
        ->type_name("MICROSECONDS")
        ->check(cli::NumberIn({0, 1e6, "microseconds", nullptr, true}));
    cli::AddVersionFlag(app, "tamsel-tap");
    if (!cli::ParseCommandLine(app, argc, argv, "tamsel-tap", exitCode)) return std::nullopt;
    if (udp == tcp) {
        *exitCode = UsageError("give one of --udp and --tcp");
        return std::nullopt;
    }
    options.transport = udp ? Transport::Udp : Transport::Tcp;
    std::string error;
    const auto listenAt = xcpeth::ParseHostPort(listen, kDefaultHost, true, &error);
    const auto slaveAt = listenAt ? xcpeth::ParseHostPort(slave, kDefaultHost, false, &error) : std::nullopt;
    if (!listenAt || !slaveAt) {
        *exitCode = UsageError(fmt::format("{}: {}", listenAt ? "--slave" : "--listen", error));
        return std::nullopt;
    }
    options.listen = *listenAt;
    options.slave = *slaveAt;
    if (options.name.size() > kMaxNameChars ||
        std::any_of(options.name.begin(), options.name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
        *exitCode = UsageError(fmt::format("--name: at most {} characters, none of them control characters",
                                           kMaxNameChars));
        return std::nullopt;
    }
    if (durationOption->count() > 0) options.durationSeconds = duration;
    return options;
}

}  // namespace tamsel::tap

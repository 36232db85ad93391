// tamsel-tap: sits between an XCP-on-Ethernet master and its slave, forwards
// every datagram or byte unchanged, and logs each XCP packet through Tamsel,
// so that tamsel-monitor shows the session of a master and a slave that were
// never built to log themselves.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "os/os.h"

#include "tap/capture_sink.h"
#include "tap/error_text.h"
#include "tap/logging_queue.h"
#include "tap/own_address.h"
#include "tap/port_claim.h"
#include "tap/tap_options.h"
#include "tap/tcp_tap.h"
#include "tap/udp_tap.h"

namespace {

using namespace tamsel::tap;
namespace os = tamsel::tools::os;

// At the end, the records still queued get this long to reach the library:
// a lock held by a stopped producer must not keep the tap from ending.
constexpr std::chrono::milliseconds kLoggingGrace{1000};

struct RunError {
    int exitCode;
    std::string message;
};

template <typename Protocol>
typename Protocol::endpoint Resolve(asio::io_context& io, const tamsel::xcpeth::HostPort& at, const char* option) {
    typename Protocol::resolver resolver(io);
    asio::error_code error;
    const auto results = resolver.resolve(at.host, std::to_string(at.port),
                                          Protocol::resolver::numeric_service, error);
    if (error || results.empty()) {
        throw RunError{1, fmt::format("{}: cannot resolve {}: {}", option, at.host,
                                      error ? ErrorText(error) : "no address")};
    }
    return results.begin()->endpoint();
}

// A stop request (Ctrl-C, SIGTERM, a closed terminal or console) reaches the
// loop through a thread that waits for it and hands the stop to the loop.
class StopWatch {
public:
    template <typename Stop>
    StopWatch(asio::io_context& io, Stop stop)
        : thread_([&io, stop] {
              os::WaitForStopRequest();
              asio::post(io, stop);
          }) {}
    ~StopWatch() {
        os::RequestStop();  // a run that ended by itself releases the thread
        thread_.join();
    }

private:
    std::thread thread_;
};

// Runs the handlers as events come. After each burst of work the loop keeps
// polling for a while before it sleeps in the kernel: a quick answer, or the
// next DAQ packet of a stream, is then taken without a wake-up, which costs
// more than the forwarding itself. Idle, the tap sleeps.
void RunLoop(asio::io_context& io, std::chrono::microseconds pollWindow) {
    using Clock = std::chrono::steady_clock;
    auto lastWork = Clock::now();
    while (!io.stopped()) {
        if (io.poll() != 0) {
            lastWork = Clock::now();
            continue;
        }
        if (Clock::now() - lastWork < pollWindow) continue;
        if (io.run_one() == 0) break;
        lastWork = Clock::now();
    }
}

// A slave at one of the tap's own addresses would have the tap forward to
// itself without end.
template <typename Endpoint>
void RefuseOwnAddress(asio::io_context& io, const Endpoint& listen, const Endpoint& slave) {
    if (IsOwnAddress(io, listen, slave)) {
        throw RunError{2, fmt::format("--slave {} is the tap's own address (it listens on {}): it would forward to "
                                      "itself",
                                      EndpointText(slave), EndpointText(listen))};
    }
}

template <typename Tap, typename Protocol>
int Forward(asio::io_context& io, const TapOptions& options) {
    const auto listen = Resolve<Protocol>(io, options.listen, "--listen");
    const auto slave = Resolve<Protocol>(io, options.slave, "--slave");
    RefuseOwnAddress(io, listen, slave);

    TapStats stats;
    LibraryCaptureSink library;
    LoggingQueue logging(library, NotePrefix(options.name), std::chrono::microseconds(options.pollMicroseconds));
    TapNotes notes(logging, options.name);
    std::optional<Tap> tap;
    try {
        tap.emplace(io, listen, slave, TapContext{logging, notes, stats, options.idleSeconds});
        // The port the system picked may be the slave's.
        if (listen.port() == 0) RefuseOwnAddress(io, tap->ListeningOn(), slave);
    } catch (const asio::system_error& error) {
        throw RunError{1, fmt::format("cannot listen on {}: {}", EndpointText(listen), ListenFailureText(error.code()))};
    }
    // Caught from here on: a stop requested once the line below is out ends the run cleanly.
    os::CatchStopRequests();
    fmt::print(stderr, "tamsel-tap: listening on {} {}, slave {}; stop with Ctrl-C\n",
               options.transport == Transport::Udp ? "udp" : "tcp", EndpointText(tap->ListeningOn()),
               EndpointText(slave));

    const auto start = std::chrono::steady_clock::now();
    asio::steady_timer deadline(io);
    const auto stop = [&] {
        notes.Stopping();
        tap->Stop();
        io.stop();
    };
    StopWatch stopWatch(io, stop);
    if (options.durationSeconds) {
        deadline.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(*options.durationSeconds)));
        deadline.async_wait([&](const asio::error_code& error) {
            if (!error) stop();
        });
    }
    tap->Start();
    RunLoop(io, std::chrono::microseconds(options.pollMicroseconds));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logging.Finish(kLoggingGrace);
    stats.refused = logging.Refused();
    stats.notQueued = logging.NotLogged();
    fmt::print(stderr, "tamsel-tap: {}\n", stats.SummaryLine(seconds));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    os::Arguments arguments(argc, argv);
    const std::optional<TapOptions> options = ParseTapOptions(arguments.Count(), arguments.Vector(), &exitCode);
    if (!options) return exitCode;
    // A peer gone away shows as an error on the socket, never as a signal.
    os::ReportWriteFailuresAsErrors();
    try {
        // One thread forwards, so every packet is logged in the order the
        // tap saw it; the logging queue's thread hands them to the library.
        asio::io_context io(1);
        if (options->transport == Transport::Udp) return Forward<UdpTap, asio::ip::udp>(io, *options);
        return Forward<TcpTap, asio::ip::tcp>(io, *options);
    } catch (const RunError& error) {
        fmt::print(stderr, "tamsel-tap: {}\n", error.message);
        return error.exitCode;
    } catch (const std::exception& error) {
        fmt::print(stderr, "tamsel-tap: {}\n", error.what());
        return 1;
    }
}

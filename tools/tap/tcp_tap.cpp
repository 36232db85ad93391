#include "tap/tcp_tap.h"

#include <asio/write.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <optional>

#include "tap/error_text.h"
#include "tap/port_claim.h"

namespace tamsel::tap {
namespace {

using asio::ip::tcp;

// What one direction of one connection holds at most, besides the one split
// packet its framer may be gathering.
constexpr std::size_t kPumpBytes = 64 * 1024;
constexpr std::size_t kMaxConnections = 64;
constexpr std::chrono::seconds kConnectTimeout{5};
// TCP keepalive: a peer that has gone away without a word (powered off,
// unplugged) is found after 30 s of silence and three probes 10 s apart.
constexpr int kKeepaliveIdleSeconds = 30;
constexpr int kKeepaliveIntervalSeconds = 10;
constexpr int kKeepaliveProbes = 3;

void EnableKeepalive(tcp::socket& socket) {
    asio::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    // The system's own first probe comes only after two hours; where the
    // times can be set, they are.
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    using asio::detail::socket_option::integer;
    socket.set_option(integer<IPPROTO_TCP, TCP_KEEPIDLE>(kKeepaliveIdleSeconds), ignored);
    socket.set_option(integer<IPPROTO_TCP, TCP_KEEPINTVL>(kKeepaliveIntervalSeconds), ignored);
    socket.set_option(integer<IPPROTO_TCP, TCP_KEEPCNT>(kKeepaliveProbes), ignored);
#endif
}

}  // namespace

class TcpTap::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(TcpTap& tap, tcp::socket master, const std::string& masterText)
        : tap_(tap),
          master_(std::move(master)),
          slave_(tap.io_),
          connectTimer_(tap.io_),
          idleTimer_(tap.io_),
          capture_(tap.context_.sink, tap.context_.notes, tap.context_.stats, masterText) {}

    void ConnectToSlave() {
        auto self = shared_from_this();
        connectTimer_.expires_after(kConnectTimeout);
        connectTimer_.async_wait([self](const asio::error_code& error) {
            if (error || self->connected_ || !self->open_) return;
            self->timedOut_ = true;
            asio::error_code ignored;
            self->slave_.close(ignored);
        });
        slave_.async_connect(tap_.slave_, [self](const asio::error_code& error) { self->OnSlaveConnected(error); });
    }

    // why: empty when the master closed its side.
    void Close(const std::string& why) {
        if (!open_) return;
        open_ = false;
        auto self = shared_from_this();
        if (connected_) {
            capture_.StreamEnded(Direction::ToSlave);
            capture_.StreamEnded(Direction::ToMaster);
            tap_.context_.notes.Disconnected(capture_.Master(), why);
        }
        asio::error_code ignored;
        connectTimer_.cancel();
        idleTimer_.cancel();
        master_.close(ignored);
        slave_.close(ignored);
        tap_.connections_.erase(self);
    }

private:
    struct Pump {
        Pump(tcp::socket& source, tcp::socket& sink, Direction way) : from(&source), to(&sink), direction(way) {}
        tcp::socket* from;
        tcp::socket* to;
        Direction direction;
        bool ended = false;    // its source has ended its stream
        bool writing = false;  // bytes on their way to its sink
        std::array<std::uint8_t, kPumpBytes> bytes;
    };

    void OnSlaveConnected(const asio::error_code& error) {
        connectTimer_.cancel();
        if (!open_) return;
        if (error) {
            const std::string why = timedOut_ ? fmt::format("no answer in {} s", kConnectTimeout.count())
                                    : error == asio::error::connection_refused ? "connection refused"
                                                                              : ErrorText(error);
            tap_.context_.notes.SlaveUnreachable(tap_.slaveText_, why);
            Close("");
            return;
        }
        connected_ = true;
        asio::error_code ignored;
        // Small XCP packets go out as they come, never held for a fuller segment.
        master_.set_option(tcp::no_delay(true), ignored);
        slave_.set_option(tcp::no_delay(true), ignored);
        EnableKeepalive(master_);
        EnableKeepalive(slave_);
        tap_.context_.notes.Connected(capture_.Master(), tap_.slaveText_);
        toSlave_ = std::make_unique<Pump>(master_, slave_, Direction::ToSlave);
        toMaster_ = std::make_unique<Pump>(slave_, master_, Direction::ToMaster);
        lastActive_ = std::chrono::steady_clock::now();
        WatchIdle();
        Read(*toSlave_);
        Read(*toMaster_);
    }

    // A connection with no byte either way for the idle time-out is closed,
    // so that idle or dead masters cannot keep real ones out for good. Bytes
    // held back by a peer that does not read are not idle: the write waits.
    void WatchIdle() {
        if (!tap_.context_.IdleTimeout()) return;
        auto self = shared_from_this();
        idleTimer_.expires_at(lastActive_ + tap_.context_.Idle());
        idleTimer_.async_wait([self](const asio::error_code& error) {
            if (error || !self->open_) return;
            const auto now = std::chrono::steady_clock::now();
            if (self->toSlave_->writing || self->toMaster_->writing) self->lastActive_ = now;
            if (now - self->lastActive_ >= self->tap_.context_.Idle()) {
                self->Close(self->tap_.context_.IdleText());
                return;
            }
            self->WatchIdle();
        });
    }

    void Read(Pump& pump) {
        auto self = shared_from_this();
        pump.from->async_read_some(asio::buffer(pump.bytes), [self, &pump](const asio::error_code& error,
                                                                             std::size_t size) {
            if (!self->open_) return;
            self->lastActive_ = std::chrono::steady_clock::now();
            if (error == asio::error::eof) {
                self->Ended(pump);
                return;
            }
            if (error) {
                self->Close(self->EndText(pump.direction == Direction::ToSlave, error));
                return;
            }
            pump.writing = true;
            asio::async_write(*pump.to, asio::buffer(pump.bytes.data(), size),
                              [self, &pump](const asio::error_code& writeError, std::size_t) {
                                  pump.writing = false;
                                  if (!self->open_) return;
                                  if (writeError) {
                                      // A side that had ended its stream and
                                      // then refuses what comes to it has
                                      // closed, not failed.
                                      const bool closedFirst = self->Reverse(pump).ended;
                                      self->Close(self->EndText(pump.direction == Direction::ToMaster,
                                                                closedFirst ? asio::error::eof : writeError));
                                      return;
                                  }
                                  self->Read(pump);
                              });
            // The bytes are on their way (a write to a socket with room is
            // made at once): now they are logged.
            self->capture_.Stream(pump.direction, pump.bytes.data(), size);
        });
    }

    // The other direction of the same connection.
    Pump& Reverse(const Pump& pump) { return pump.direction == Direction::ToSlave ? *toMaster_ : *toSlave_; }

    // One side has ended its stream, and every byte it sent has been passed
    // on: the other side is told in turn (a half-close), and may still
    // answer. A master that sends its last command and shuts its side down
    // gets the slave's answer. Once both have ended, the connection is done.
    void Ended(Pump& pump) {
        pump.ended = true;
        if (!firstEnded_) firstEnded_ = pump.direction;
        capture_.StreamEnded(pump.direction);
        asio::error_code ignored;
        pump.to->shutdown(tcp::socket::shutdown_send, ignored);
        if (toSlave_->ended && toMaster_->ended) {
            Close(EndText(*firstEnded_ == Direction::ToSlave, asio::error::eof));
        }
    }

    // Why the connection ended, as the disconnect note says it.
    std::string EndText(bool masterSide, const asio::error_code& error) const {
        const bool closed = error == asio::error::eof;
        if (masterSide) return closed ? "" : ErrorText(error);
        return closed ? "by the slave" : "slave: " + ErrorText(error);
    }

    TcpTap& tap_;
    tcp::socket master_;
    tcp::socket slave_;
    asio::steady_timer connectTimer_;
    asio::steady_timer idleTimer_;
    std::chrono::steady_clock::time_point lastActive_;  // the last read from either side
    SessionCapture capture_;
    std::unique_ptr<Pump> toSlave_;
    std::unique_ptr<Pump> toMaster_;
    std::optional<Direction> firstEnded_;  // whose stream ended first: the note names it
    bool open_ = true;
    bool connected_ = false;
    bool timedOut_ = false;
};

TcpTap::TcpTap(asio::io_context& io, const tcp::endpoint& listen, const tcp::endpoint& slave, TapContext context)
    : io_(io),
      acceptor_(io),
      slave_(slave),
      slaveText_(EndpointText(slave)),
      context_(context),
      acceptRetry_(io) {
    // Not Asio's default, which shares the port on Windows (port_claim.h).
    acceptor_.open(listen.protocol());
    ClaimPortAlone(acceptor_);
    acceptor_.bind(listen);
    acceptor_.listen();
}

TcpTap::~TcpTap() = default;

void TcpTap::Start() { Accept(); }

void TcpTap::Accept() {
    acceptor_.async_accept([this](const asio::error_code& error, tcp::socket socket) {
        if (stopped_ || error == asio::error::operation_aborted) return;
        if (error) {
            // Out of descriptors, most likely: the pending connection stays
            // queued, so try again a little later instead of at once.
            acceptRetry_.expires_after(std::chrono::milliseconds(100));
            acceptRetry_.async_wait([this](const asio::error_code& timerError) {
                if (!timerError && !stopped_) Accept();
            });
            return;
        }
        asio::error_code ignored;
        const std::string masterText = EndpointText(socket.remote_endpoint(ignored));
        if (connections_.size() >= kMaxConnections) {
            ++context_.stats.turnedAway;
            context_.notes.Disconnected(masterText, fmt::format("more than {} masters at once", kMaxConnections));
            socket.close(ignored);
        } else {
            auto connection = std::make_shared<Connection>(*this, std::move(socket), masterText);
            connections_.insert(connection);
            ++context_.stats.masters;
            connection->ConnectToSlave();
        }
        Accept();
    });
}

void TcpTap::Stop() {
    if (stopped_) return;
    const auto all = connections_;
    for (const auto& connection : all) connection->Close("tap stopping");
    stopped_ = true;
    asio::error_code ignored;
    acceptRetry_.cancel();
    acceptor_.close(ignored);
}

}  // namespace tamsel::tap

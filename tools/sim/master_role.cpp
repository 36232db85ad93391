// The master: an XCP session (connect, identification, a locked download that
// has to be unlocked, uploads, DAQ set-up, measurement with STIM, disconnect),
// then, on the pipes, a CCP session (connect, version, identification, upload,
// DAQ, disconnect), with a comment at each phase. CCP runs on CAN, never on
// XCP's Ethernet transport, so a session over the network is XCP only.
#include <tamsel.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <cmath>
#include <thread>

#include "sim/producer_log.h"
#include "sim/roles.h"

namespace tamsel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kAnswerTimeout{5000};
// XCP on UDP may lose a datagram, and a master's first CONNECT may come before
// the slave, or a tap in front of it, listens: as XCP has masters do, it
// repeats CONNECT until an answer comes, within kAnswerTimeout.
constexpr std::chrono::milliseconds kConnectRepeat{250};

class Master {
public:
    Master(const SimOptions& options, Link& link)
        : options_(options), bus_(link), log_("master", options.logPath, !options.noLog) {}

    int Run() {
        if (!log_.Ok()) return Fail("cannot open the --log file");
        for (const std::string& comment : options_.comments) log_.Comment(comment);
        // CCP runs only on the pipes, and only after XCP has succeeded. The lines below run on
        // failure too, so the slave still learns that the session is over.
        const bool ok = Xcp() && (options_.network != Network::None || Ccp());
        log_.Comment("session over");
        bus_.CloseOutput();
        fmt::print(stderr, "tamsel-sim: {}\n", log_.Summary());
        return ok ? 0 : 1;
    }

private:
    bool Xcp() {
        log_.Comment("XCP: connect and identify");
        if (!Command({0xFF, 0x00}, "CONNECT")) return false;
        if (!Command({0xFD}, "GET_STATUS")) return false;
        if (!Command({0xFB}, "GET_COMM_MODE_INFO")) return false;
        if (!Command({0xFA, 0x01}, "GET_ID")) return false;
        if (!Command({0xF5, 0x07}, "UPLOAD")) return false;

        log_.Comment("XCP: calibration (locked until unlocked)");
        Bytes answer;
        if (!Command({0xF0, 0x02, 0x12, 0x34}, "DOWNLOAD", &answer)) return false;
        if (answer.size() >= 2 && answer[0] == 0xFE && answer[1] == 0x25) {
            Bytes seed;
            if (!Command({0xF8, 0x00, 0x01}, "GET_SEED", &seed) || seed.size() < 6) return false;
            Bytes unlock = {0xF7, 0x04};
            for (int i = 2; i < 6; ++i) unlock.push_back(static_cast<std::uint8_t>(seed[i] ^ 0x5A));
            if (!Command(unlock, "UNLOCK")) return false;
        }
        if (!Command({0xF6, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x20}, "SET_MTA")) return false;
        if (!Command({0xF5, 0x04}, "UPLOAD")) return false;
        if (!Command({0xF4, 0x04, 0x00, 0x00, 0x04, 0x10, 0x00, 0x20}, "SHORT_UPLOAD")) return false;
        if (!Command({0xF6, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x20}, "SET_MTA")) return false;
        if (!Command({0xF0, 0x02, 0x12, 0x34}, "DOWNLOAD")) return false;

        log_.Comment("XCP: DAQ set-up, list 0 DAQ (2 ODTs, timestamped), list 1 STIM");
        const Bytes setup[] = {
            {0xDA},                                            // GET_DAQ_PROCESSOR_INFO
            {0xD9},                                            // GET_DAQ_RESOLUTION_INFO
            {0xD6},                                            // FREE_DAQ
            {0xD5, 0x00, 0x02, 0x00},                          // ALLOC_DAQ 2 lists
            {0xD4, 0x00, 0x00, 0x00, 0x02},                    // ALLOC_ODT list 0: 2 ODTs
            {0xD4, 0x00, 0x01, 0x00, 0x01},                    // ALLOC_ODT list 1: 1 ODT
            {0xD3, 0x00, 0x00, 0x00, 0x00, 0x02},              // ALLOC_ODT_ENTRY list 0 ODT 0: 2
            {0xD3, 0x00, 0x00, 0x00, 0x01, 0x02},              // ALLOC_ODT_ENTRY list 0 ODT 1: 2
            {0xD3, 0x00, 0x01, 0x00, 0x00, 0x01},              // ALLOC_ODT_ENTRY list 1 ODT 0: 1
            {0xE2, 0x00, 0x00, 0x00, 0x00, 0x00},              // SET_DAQ_PTR 0/0/0
            {0xE1, 0xFF, 0x02, 0x00, 0x00, 0x11, 0x00, 0x20},  // WRITE_DAQ the cycle counter, 2 bytes
            {0xE1, 0xFF, 0x04, 0x00, 0x04, 0x11, 0x00, 0x20},  // WRITE_DAQ a sine, 4 bytes
            {0xE2, 0x00, 0x00, 0x00, 0x01, 0x00},              // SET_DAQ_PTR 0/1/0
            {0xE1, 0xFF, 0x01, 0x00, 0x08, 0x11, 0x00, 0x20},  // WRITE_DAQ the counter's low byte
            {0xE1, 0x00, 0x01, 0x00, 0x09, 0x11, 0x00, 0x20},  // WRITE_DAQ bit 0: every other cycle
            {0xE2, 0x00, 0x01, 0x00, 0x00, 0x00},              // SET_DAQ_PTR 1/0/0
            {0xE1, 0xFF, 0x02, 0x00, 0x00, 0x12, 0x00, 0x20},  // WRITE_DAQ a set point, 2 bytes
            {0xE0, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},  // SET_DAQ_LIST_MODE list 0, timestamped
            {0xE0, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00},  // SET_DAQ_LIST_MODE list 1, STIM
            {0xDE, 0x02, 0x00, 0x00},                          // START_STOP_DAQ_LIST select 0
            {0xDE, 0x02, 0x01, 0x00},                          // START_STOP_DAQ_LIST select 1
        };
        for (const Bytes& command : setup) {
            Bytes reply;
            if (!Command(command, "DAQ set-up", &reply)) return false;
            if (command[0] == 0xDE && command[2] == 0x01 && reply.size() >= 2) stimPid_ = reply[1];
        }
        log_.Comment(fmt::format("XCP: measuring for {} s", options_.durationSeconds));
        if (!Command({0xDD, 0x01}, "START_STOP_SYNCH")) return false;
        SendStimFor(options_.durationSeconds);
        if (!Command({0xDD, 0x00}, "START_STOP_SYNCH")) return false;

        log_.Comment("XCP: disconnect");
        return Command({0xFE}, "DISCONNECT");
    }

    bool Ccp() {
        log_.Comment("CCP: connect and identify");
        if (!CcpCommand(0x01, {0x01, 0x00}, "CONNECT")) return false;
        if (!CcpCommand(0x1B, {0x02, 0x01}, "GET_CCP_VERSION")) return false;
        if (!CcpCommand(0x17, {}, "EXCHANGE_ID")) return false;
        if (!CcpCommand(0x02, {0x00, 0x00, 0x20, 0x00, 0x10, 0x00}, "SET_MTA")) return false;
        if (!CcpCommand(0x04, {0x04}, "UPLOAD")) return false;

        log_.Comment("CCP: DAQ list 0, 2 ODTs");
        // Parameters most significant byte first: the DTO's CAN identifier, addresses, the prescaler.
        const std::pair<std::uint8_t, Bytes> daq[] = {
            {0x14, {0x00, 0x00, 0x00, 0x00, 0x07, 0xE1}},  // GET_DAQ_SIZE list 0, DTOs on 0x7E1
            {0x15, {0x00, 0x00, 0x00}},                    // SET_DAQ_PTR 0/0/0
            {0x16, {0x02, 0x00, 0x20, 0x00, 0x21, 0x00}},  // WRITE_DAQ the cycle counter, 2 bytes
            {0x15, {0x00, 0x00, 0x01}},                    // SET_DAQ_PTR 0/0/1
            {0x16, {0x04, 0x00, 0x20, 0x00, 0x21, 0x04}},  // WRITE_DAQ a sine, 4 bytes
            {0x15, {0x00, 0x01, 0x00}},                    // SET_DAQ_PTR 0/1/0
            {0x16, {0x01, 0x00, 0x20, 0x00, 0x21, 0x08}},  // WRITE_DAQ the counter's low byte
        };
        for (const auto& [code, parameters] : daq) {
            if (!CcpCommand(code, parameters, "DAQ set-up")) return false;
        }
        // START_STOP: start list 0 up to ODT 1, event channel 0, prescaler 1.
        if (!CcpCommand(0x06, {0x01, 0x00, 0x01, 0x00, 0x00, 0x01}, "START_STOP")) return false;
        WaitFor(options_.durationSeconds / 2);
        if (!CcpCommand(0x06, {0x00, 0x00, 0x01, 0x00, 0x00, 0x01}, "START_STOP")) return false;

        log_.Comment("CCP: disconnect");
        return CcpCommand(0x07, {0x00, 0x00, 0x01, 0x00}, "DISCONNECT");
    }

    // Sends an XCP command and waits for the slave's answer.
    bool Command(const Bytes& command, const char* what, Bytes* answer = nullptr) {
        // True means that an answer came, not that it was positive: an ERR passes as well, and a
        // caller that cares must look at *answer.
        return Exchange(Packet{XcpFromMaster, command}, what, answer);
    }

    // Builds the 8 bytes of a CAN message: code, counter and six parameter bytes padded with
    // zeros. UPLOAD, the fifth command, goes out as 04 14 04 00 00 00 00 00, since the counter
    // starts at 0x10. It wraps to 0 after 0xFF.
    bool CcpCommand(std::uint8_t code, Bytes parameters, const char* what) {
        Bytes message = {code, ccpCounter_++};
        parameters.resize(6, 0x00);
        message.insert(message.end(), parameters.begin(), parameters.end());
        return Exchange(Packet{CcpFromMaster, message}, what, nullptr);
    }

    bool Exchange(const Packet& packet, const char* what, Bytes* answer) {
        log_.Packet(packet.type, packet.bytes);
        if (!bus_.Send(packet)) {
            Fail(fmt::format("the slave went away before {}", what));
            return false;
        }
        const bool repeats = options_.network == Network::Udp && packet.type == XcpFromMaster &&
                             !packet.bytes.empty() && packet.bytes[0] == 0xFF;
        const auto deadline = SteadyClock::now() + kAnswerTimeout;
        auto repeatAt = SteadyClock::now() + kConnectRepeat;
        while (true) {
            const auto until = repeats ? std::min(deadline, repeatAt) : deadline;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
            const std::optional<Packet> reply = bus_.Receive(std::max(left, std::chrono::milliseconds(0)));
            if (!reply && repeats && SteadyClock::now() < deadline) {
                log_.Packet(packet.type, packet.bytes);
                if (!bus_.Send(packet)) {
                    Fail(fmt::format("the slave went away before {}", what));
                    return false;
                }
                repeatAt += kConnectRepeat;
                continue;
            }
            if (!reply) {
                Fail(fmt::format("the slave did not answer {}", what));
                return false;
            }
            // On a network DAQ, events and service requests come in between:
            // an XCP command is answered by RES (0xFF) or ERR (0xFE).
            if (packet.type == XcpFromMaster && (reply->bytes.empty() || reply->bytes[0] < 0xFE)) continue;
            if (answer != nullptr) *answer = reply->bytes;
            return true;
        }
    }

    // STIM for list 1 at a fifth of the DAQ rate, while the slave streams DAQ:
    // its set point, up by 7 each time.
    void SendStimFor(double seconds) {
        const auto end = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                  std::chrono::duration<double>(seconds));
        const auto period = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(5.0 / options_.rateHz));
        auto next = SteadyClock::now() + period;
        std::uint32_t value = 0;
        while (next < end) {
            std::this_thread::sleep_until(next);
            next += period;
            value += 7;
            const Packet stim{XcpFromMaster,
                              {stimPid_, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}};
            log_.Packet(stim.type, stim.bytes);
            if (!bus_.Send(stim)) return;
        }
        std::this_thread::sleep_until(end);
    }

    static void WaitFor(double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }

    int Fail(const std::string& why) {
        fmt::print(stderr, "tamsel-sim: master: {}\n", why);
        return 1;
    }

    const SimOptions& options_;
    Link& bus_;
    ProducerLog log_;
    std::uint8_t ccpCounter_ = 0x10;
    std::uint8_t stimPid_ = 2;  // list 1's first PID, as START_STOP_DAQ_LIST answered
};

}  // namespace

int RunMaster(const SimOptions& options, Link& link) { return Master(options, link).Run(); }

}  // namespace tamsel::sim

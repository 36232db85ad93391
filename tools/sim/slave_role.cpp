// The slave: answers each command the master sends, refuses DOWNLOAD until
// unlocked, and while measurement runs streams DAQ at the chosen rate (or as
// fast as it can with --flood), with a SERV_TEXT at the start and an event
// half-way. Its DAQ has the layout the master configures (master_role.cpp):
// each cycle two ODTs, sent together, with values that change in a known way.
//
//   XCP list 0, ODT 0 (PID 0): a timestamp (4 bytes, µs since the measurement
//     started), the cycle counter (2 bytes), 1000 + 1000 sin(cycle / 10) (4 bytes)
//   XCP list 0, ODT 1 (PID 1): the cycle counter's low byte, then a byte whose
//     bit 0 is the cycle counter's
//   CCP list 0, ODT 0 (PID 0): the cycle counter (2 bytes), the sine (4 bytes)
//   CCP list 0, ODT 1 (PID 1): the cycle counter's low byte
//
// Values are little-endian: the ECU is an Intel one.
#include <tamsel.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "sim/producer_log.h"
#include "sim/roles.h"

namespace tamsel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kFloodBurst = 256;

class Slave {
public:
    Slave(const SimOptions& options, Link& link)
        : options_(options),
          bus_(link),
          log_("slave", options.logPath, !options.noLog),
          period_(std::chrono::duration_cast<SteadyClock::duration>(
              std::chrono::duration<double>(1.0 / options.rateHz))) {}

    int Run() {
        if (!log_.Ok()) {
            fmt::print(stderr, "tamsel-sim: slave: cannot open the --log file\n");
            return 1;
        }
        while (!bus_.Closed()) {
            const std::optional<Packet> packet = bus_.Receive(TimeToNextDaq());
            if (packet) Answer(*packet);
            if (measuring_ != Measuring::None) StreamDaq();
        }
        fmt::print(stderr, "tamsel-sim: {}\n", log_.Summary());
        return 0;
    }

private:
    enum class Measuring { None, Xcp, Ccp };

    std::chrono::milliseconds TimeToNextDaq() const {
        if (measuring_ == Measuring::None) return std::chrono::milliseconds(60000);
        if (options_.flood) return std::chrono::milliseconds(0);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextDaq_ - SteadyClock::now());
        return std::max(wait, std::chrono::milliseconds(0));
    }

    void Answer(const Packet& packet) {
        if (packet.bytes.empty()) return;
        if (packet.type == XcpFromMaster && packet.bytes[0] >= 0xC0) {
            Send(Packet{XcpFromSlave, XcpAnswer(packet.bytes)});
        } else if (packet.type == CcpFromMaster) {
            Send(Packet{CcpFromSlave, CcpAnswer(packet.bytes)});
        }
        // STIM needs no answer.
    }

    Bytes XcpAnswer(const Bytes& command) {
        switch (command[0]) {
            case 0xFF:  // CONNECT: CAL/PAG, DAQ, STIM; byte order Intel, byte granularity; MAX_CTO 8, MAX_DTO 64
                return {0xFF, 0x0D, 0x00, 0x08, 0x40, 0x00, 0x01, 0x01};
            case 0xDA:  // GET_DAQ_PROCESSOR_INFO: dynamic, timestamps, overload in the PID; 2 lists, 1 event;
                        // MIN_DAQ 0; absolute ODT numbers
                return {0xFF, 0x51, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00};
            case 0xD9:  // GET_DAQ_RESOLUTION_INFO: entries of 1 to 4 bytes; 4-byte timestamps of 1 µs, fixed
                return {0xFF, 0x01, 0x04, 0x01, 0x04, 0x3C, 0x01, 0x00};
            case 0xD4:  // ALLOC_ODT: the ODTs of each list, for the first PIDs
                if (command.size() >= 5) odts_[command[2] & 1] = command[4];
                return {0xFF};
            case 0xFD:  // GET_STATUS: no session state, CAL/PAG protected
                return {0xFF, 0x00, 0x01, 0x00, 0x00, 0x00};
            case 0xFB:  // GET_COMM_MODE_INFO
                return {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11};
            case 0xFA:  // GET_ID: 7 bytes to upload
                return {0xFF, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
            case 0xF5:  // UPLOAD
                return Upload(command.size() > 1 ? command[1] : 0);
            case 0xF4:  // SHORT_UPLOAD
                return Upload(command.size() > 1 ? command[1] : 0);
            case 0xF0:  // DOWNLOAD
            case 0xF1:
                if (locked_) return {0xFE, 0x25};  // ERR_ACCESS_LOCKED
                return {0xFF};
            case 0xF8:  // GET_SEED
                return {0xFF, 0x04, 0x3C, 0x91, 0x07, 0xE2};
            case 0xF7:  // UNLOCK
                if (command.size() >= 6 && command[2] == (0x3C ^ 0x5A) && command[5] == (0xE2 ^ 0x5A)) {
                    locked_ = false;
                    return {0xFF, 0x00};
                }
                return {0xFE, 0x24};  // ERR_ACCESS_DENIED
            case 0xDE:  // START_STOP_DAQ_LIST: the first PID of the list, after the ODTs of the lists before it
                return {0xFF, static_cast<std::uint8_t>(command.size() > 2 && command[2] == 1 ? odts_[0] : 0)};
            case 0xDD:  // START_STOP_SYNCH
                if (command.size() > 1 && command[1] == 0x01) StartMeasuring(Measuring::Xcp);
                if (command.size() > 1 && command[1] == 0x00) measuring_ = Measuring::None;
                return {0xFF};
            case 0xFE:  // DISCONNECT
                locked_ = true;
                return {0xFF};
            default:
                if (command[0] < 0xC0) return {0xFE, 0x20};
                return {0xFF};
        }
    }

    Bytes CcpAnswer(const Bytes& message) {
        const std::uint8_t counter = message.size() > 1 ? message[1] : 0;
        Bytes crm = {0xFF, 0x00, counter, 0x00, 0x00, 0x00, 0x00, 0x00};
        switch (message[0]) {
            case 0x1B:  // GET_CCP_VERSION 2.1
                crm[3] = 0x02;
                crm[4] = 0x01;
                break;
            case 0x17:  // EXCHANGE_ID: 4 bytes of id, ASCII
                crm[3] = 0x04;
                crm[4] = 0x01;
                break;
            case 0x04:  // UPLOAD
                crm[3] = 0xDE;
                crm[4] = 0xAD;
                crm[5] = 0xBE;
                crm[6] = 0xEF;
                break;
            case 0x14:  // GET_DAQ_SIZE: room for 4 ODTs, first PID 0
                crm[3] = 0x04;
                crm[4] = 0x00;
                break;
            case 0x06:  // START_STOP
                if (message.size() > 2 && message[2] == 0x01) StartMeasuring(Measuring::Ccp);
                if (message.size() > 2 && message[2] == 0x00) measuring_ = Measuring::None;
                break;
            default:
                break;
        }
        return crm;
    }

    Bytes Upload(std::uint8_t size) {
        static const char kId[] = "ECU-SIM";
        Bytes answer = {0xFF};
        for (std::uint8_t i = 0; i < size && i < 7; ++i) {
            answer.push_back(static_cast<std::uint8_t>(kId[(uploadOffset_ + i) % 7]));
        }
        uploadOffset_ += size;
        return answer;
    }

    void StartMeasuring(Measuring what) {
        measuring_ = what;
        cycle_ = 0;
        measuringSince_ = SteadyClock::now();
        nextDaq_ = measuringSince_;
        eventSent_ = false;
        announce_ = what == Measuring::Xcp;
    }

    void StreamDaq() {
        if (announce_) {
            // After the answer that started the measurement, before its first DAQ.
            announce_ = false;
            Bytes text = {0xFC, 0x01};
            for (char c : std::string("ECU: DAQ list 0 running")) text.push_back(static_cast<std::uint8_t>(c));
            text.push_back(0x00);
            Unasked({Packet{XcpFromSlave, text}});
        }
        const auto now = SteadyClock::now();
        // Cycles due: each is two packets, so one cycle every two periods
        // keeps to the rate of packets.
        std::size_t burst = options_.flood ? kFloodBurst / 2 : 0;
        if (!options_.flood) {
            while (nextDaq_ <= now && burst < kFloodBurst / 2) {
                nextDaq_ += 2 * period_;
                ++burst;
            }
        }
        std::vector<Packet> daq;
        for (std::size_t i = 0; i < burst; ++i) {
            for (Packet& packet : DaqCycle()) daq.push_back(std::move(packet));
        }
        Unasked(daq);
        const double halfway = options_.durationSeconds / 2;
        if (measuring_ == Measuring::Xcp && !eventSent_ &&
            now - measuringSince_ >= std::chrono::duration<double>(halfway)) {
            eventSent_ = true;
            Unasked({Packet{XcpFromSlave, {0xFD, 0x08, 0x00, 0x00}}});  // EV_TIME_SYNC
        }
    }

    // One cycle of list 0: its two ODTs, sampled at once.
    std::vector<Packet> DaqCycle() {
        const std::uint32_t cycle = cycle_++;
        const auto sine = static_cast<std::uint32_t>(1000 + 1000 * std::sin(cycle / 10.0));
        const auto counter = static_cast<std::uint16_t>(cycle);
        const auto low = static_cast<std::uint8_t>(cycle);
        if (measuring_ == Measuring::Xcp) {
            const auto us = static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - measuringSince_).count());
            Bytes odt0 = {0x00};
            Append(odt0, us, 4);
            Append(odt0, counter, 2);
            Append(odt0, sine, 4);
            return {Packet{XcpFromSlave, odt0},
                    Packet{XcpFromSlave, {0x01, low, static_cast<std::uint8_t>(cycle & 1)}}};
        }
        Bytes odt0 = {0x00};
        Append(odt0, counter, 2);
        Append(odt0, sine, 4);
        odt0.push_back(0x00);
        return {Packet{CcpFromSlave, odt0}, Packet{CcpFromSlave, {0x01, low, 0, 0, 0, 0, 0, 0}}};
    }

    // `size` bytes of `value`, least significant first.
    static void Append(Bytes& bytes, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    void Send(const Packet& packet) {
        log_.Packet(packet.type, packet.bytes);
        bus_.Send(packet);
    }

    // What the slave sends unasked: DAQ, events, service requests. On the
    // pipes they are only logged; on a network they travel too, a burst of
    // DAQ sharing datagrams.
    void Unasked(const std::vector<Packet>& packets) {
        for (const Packet& packet : packets) log_.Packet(packet.type, packet.bytes);
        if (bus_.CarriesUnsolicited() && !packets.empty()) bus_.SendBurst(packets);
    }

    const SimOptions& options_;
    Link& bus_;
    ProducerLog log_;
    SteadyClock::duration period_;
    bool locked_ = true;
    std::uint32_t uploadOffset_ = 0;
    Measuring measuring_ = Measuring::None;
    SteadyClock::time_point measuringSince_;
    SteadyClock::time_point nextDaq_;
    bool eventSent_ = false;
    bool announce_ = false;
    std::uint32_t cycle_ = 0;
    std::uint8_t odts_[2] = {0, 0};  // of XCP lists 0 and 1, as ALLOC_ODT gave them
};

}  // namespace

int RunSlave(const SimOptions& options, Link& link) { return Slave(options, link).Run(); }

}  // namespace tamsel::sim

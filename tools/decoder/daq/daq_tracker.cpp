#include "decoder/daq/daq_tracker.h"

#include <algorithm>

#include "decoder/daq/daq_assumptions.h"
#include "decoder/daq/daq_config.h"
#include "decoder/daq/daq_packets.h"

namespace tamsel::tools::daq {
namespace {

constexpr std::uint8_t kXcpRes = 0xFF, kXcpErr = 0xFE, kXcpEv = 0xFD, kXcpFirstNonDaq = 0xFC;
constexpr std::uint8_t kXcpFirstCommand = 0xC0;
constexpr std::uint8_t kEvDaqOverload = 0x06;
constexpr std::uint8_t kCcpCrm = 0xFF, kCcpFirstNonDaq = 0xFE, kCcpAcknowledge = 0x00;

}  // namespace

DaqTracker::DaqTracker(const DaqSettings& settings) : settings_(settings) {}

void DaqTracker::Observe(const CapturedRecord& record, DaqFields& out) {
    out.Reset();
    notes_.Clear();
    if (!settingsNoted_) {
        settingsNoted_ = true;
        if (settings_.AnyGiven()) {
            notes_.Add("DAQ: given " + SettingsAsOptions(settings_) + "; what the capture says wins");
        }
    }
    if (record.overflowMarker || record.bytes.empty()) return;
    const Bytes packet{record.bytes.data(), record.bytes.size()};
    switch (SourceOfType(record.type)) {
        case Source::XcpFromMaster: return XcpFromMaster(packet, out);
        case Source::XcpFromSlave: return XcpFromSlave(packet, out);
        case Source::CcpFromMaster: return CcpFromMaster(packet);
        case Source::CcpFromSlave: return CcpFromSlave(packet, out);
        default: return;
    }
}

void DaqTracker::XcpFromMaster(Bytes packet, DaqFields& out) {
    if (packet[0] < kXcpFirstCommand) {
        Assumptions assume(settings_, notes_);
        return DecodeXcpPacket(packet, true, xcp_, assume, out);
    }
    // The last command sent is the one the next answer answers.
    xcpWaiting_ = IsFollowedXcpCommand(packet[0]);
    if (xcpWaiting_) xcpCommand_.assign(packet.data, packet.data + packet.size);
}

void DaqTracker::XcpFromSlave(Bytes packet, DaqFields& out) {
    const std::uint8_t pid = packet[0];
    if (pid == kXcpRes || pid == kXcpErr) {
        if (pid == kXcpRes && xcpWaiting_) {
            Assumptions assume(settings_, notes_);
            FollowXcpCommand(Bytes{xcpCommand_.data(), xcpCommand_.size()}, packet, xcp_, assume, notes_);
        }
        xcpWaiting_ = false;
        return;
    }
    if (pid == kXcpEv) {
        if (packet[1] != kEvDaqOverload || packet.size < 2) return;
        out.AddFault("overload");
        out.overload = true;
        overloaded_.clear();
        for (std::size_t number = 0; number < xcp_.lists.size(); ++number) {
            const List& list = xcp_.lists[number];
            if (list.allocated && list.running) {
                overloaded_.push_back(ListId{false, list.stim, static_cast<std::uint16_t>(number)});
            }
        }
        out.overloadedLists = &overloaded_;
        return;
    }
    if (pid < kXcpFirstNonDaq) {
        Assumptions assume(settings_, notes_);
        DecodeXcpPacket(packet, false, xcp_, assume, out);
    }
}

void DaqTracker::CcpFromMaster(Bytes packet) {
    if (packet.size < 2) return;
    CcpCommand& command = ccpCommands_[packet[1]];
    command.waiting = IsFollowedCcpCommand(packet[0]);
    if (!command.waiting) return;
    command.size = static_cast<std::uint8_t>(std::min<std::size_t>(packet.size, command.bytes.size()));
    std::copy(packet.data, packet.data + command.size, command.bytes.begin());
}

void DaqTracker::CcpFromSlave(Bytes packet, DaqFields& out) {
    if (packet[0] < kCcpFirstNonDaq) {
        Assumptions assume(settings_, notes_);
        return DecodeCcpPacket(packet, ccp_, assume, out);
    }
    if (packet[0] != kCcpCrm || packet.size < 3) return;
    CcpCommand& command = ccpCommands_[packet[2]];
    if (command.waiting && packet[1] == kCcpAcknowledge) {
        FollowCcpCommand(Bytes{command.bytes.data(), command.size}, packet, ccp_, notes_);
    }
    command.waiting = false;
}

}  // namespace tamsel::tools::daq

#include "decoder/memory_access.h"

#include <algorithm>
#include <utility>

#include "decoder/daq/daq_bytes.h"

namespace tamsel::tools {
namespace {

constexpr std::uint8_t kConnect = 0xFF, kDisconnect = 0xFE, kGetId = 0xFA, kSetMta = 0xF6, kUpload = 0xF5,
                       kShortUpload = 0xF4, kDownload = 0xF0, kShortDownload = 0xED, kWriteDaq = 0xE1;
constexpr std::uint8_t kFirstCommand = 0xC0, kRes = 0xFF, kErr = 0xFE;
constexpr std::uint8_t kIdentificationUpload = 4;  // GET_ID: the ASAM-MC2 (A2L) file, to upload

// SET_MTA, SHORT_UPLOAD, SHORT_DOWNLOAD and WRITE_DAQ name their address
// alike: the extension at byte 3, the address (a DWORD) at 4.
std::optional<MemoryPlace> PlaceIn(const std::vector<std::uint8_t>& command, daq::ByteOrder order) {
    if (command.size() < 8) return std::nullopt;
    const daq::Bytes bytes{command.data(), command.size()};
    return MemoryPlace{command[3], bytes.Dword(4, order)};
}

MemoryPlace After(MemoryPlace place, std::uint32_t units) {
    place.address += units;
    return place;
}

}  // namespace

MemoryAccess MemoryFollower::Observe(const CapturedRecord& record, daq::ByteOrder order, std::uint8_t granularity) {
    MemoryAccess access;
    if (record.overflowMarker || record.bytes.empty()) return access;
    const std::vector<std::uint8_t>& packet = record.bytes;
    const Source source = SourceOfType(record.type);
    if (source == Source::XcpFromSlave && (packet[0] == kRes || packet[0] == kErr)) {
        if (waiting_ && packet[0] == kRes) Answered(packet, order, granularity, access);
        waiting_ = false;
        return access;
    }
    if (source != Source::XcpFromMaster || packet[0] < kFirstCommand) return access;

    // The last command sent is the one the next answer answers.
    waiting_ = true;
    command_ = packet;
    // Data split by address need a byte to an address: with a coarser
    // granularity, addresses are named but data are not placed.
    const bool bytewise = granularity <= 1;
    switch (packet[0]) {
        case kSetMta:
        case kShortUpload:
        case kWriteDaq: access.named = PlaceIn(packet, order); break;
        case kShortDownload:
            access.named = PlaceIn(packet, order);
            if (access.named && bytewise) {
                access.at = access.named;
                access.dataOffset = 8;
                access.dataSize = std::min<std::size_t>(packet[1], packet.size() - 8);
            }
            break;
        case kDownload:
            access.named = mta_;
            if (mta_ && bytewise && packet.size() >= 2) {
                access.at = mta_;
                access.dataOffset = 2;
                access.dataSize = std::min<std::size_t>(packet[1], packet.size() - 2);
            }
            break;
        default: break;
    }
    return access;
}

void MemoryFollower::Answered(const std::vector<std::uint8_t>& answer, daq::ByteOrder order,
                              std::uint8_t granularity, MemoryAccess& access) {
    const std::vector<std::uint8_t>& command = command_;
    const std::uint8_t elements = command.size() >= 2 ? command[1] : 0;
    const bool bytewise = granularity <= 1;
    // An answer's data follow the 0xFF and fill up to the granularity.
    const std::size_t dataAt = std::max<std::size_t>(1, granularity);
    const std::size_t answered = answer.size() > dataAt ? answer.size() - dataAt : 0;
    switch (command[0]) {
        case kConnect:
        case kDisconnect:
            mta_.reset();
            StopUpload("the master connected anew");
            break;
        case kSetMta:
            if (const std::optional<MemoryPlace> place = PlaceIn(command, order)) mta_ = place;
            StopUpload("the master set the MTA elsewhere");
            break;
        case kShortUpload:
            if (const std::optional<MemoryPlace> place = PlaceIn(command, order)) {
                if (bytewise) {
                    access.at = place;
                    access.dataOffset = dataAt;
                    access.dataSize = std::min<std::size_t>(elements, answered);
                }
                mta_ = After(*place, elements);
            }
            StopUpload("the master read elsewhere (SHORT_UPLOAD)");
            break;
        case kShortDownload:
            if (const std::optional<MemoryPlace> place = PlaceIn(command, order)) mta_ = After(*place, elements);
            StopUpload("the master wrote elsewhere (SHORT_DOWNLOAD)");
            break;
        case kDownload:
            if (mta_) mta_ = After(*mta_, elements);
            break;
        case kUpload:
            if (uploading_) {
                const std::size_t take = std::min<std::size_t>({std::size_t{elements} * std::max<std::uint8_t>(1, granularity),
                                                                answered, a2lLength_ - a2l_.size()});
                a2l_.append(reinterpret_cast<const char*>(answer.data() + dataAt), take);
                if (a2l_.size() >= a2lLength_) {
                    uploaded_ = std::move(a2l_);
                    a2l_.clear();
                    uploading_ = false;
                }
            } else if (mta_) {
                if (bytewise) {
                    access.at = mta_;
                    access.dataOffset = dataAt;
                    access.dataSize = std::min<std::size_t>(elements, answered);
                }
                mta_ = After(*mta_, elements);
            }
            break;
        case kGetId: {
            // The slave may point the MTA at what it identifies: no longer
            // an address the capture said.
            mta_.reset();
            StopUpload("the master asked GET_ID again");
            if (command.size() < 2 || command[1] != kIdentificationUpload || answer.size() < 8) break;
            const daq::Bytes bytes{answer.data(), answer.size()};
            const std::uint32_t length = bytes.Dword(4, order);
            if (length == 0) break;
            if (length > kMostA2lBytes) {
                problem_ = "A2L: the slave offers one of " + std::to_string(length) + " bytes (GET_ID), more than the " +
                           std::to_string(kMostA2lBytes) + " taken from a capture; not followed";
                break;
            }
            if (answer[1] & 0x01) {
                // In the answer itself.
                if (answer.size() - 8 >= length) {
                    uploaded_ = std::string(reinterpret_cast<const char*>(answer.data() + 8), length);
                }
                break;
            }
            uploading_ = true;
            a2lLength_ = length;
            a2l_.clear();
            break;
        }
        default: break;
    }
}

void MemoryFollower::StopUpload(const char* why) {
    if (!uploading_) return;
    problem_ = "A2L: the upload the slave began (GET_ID) stopped after " + std::to_string(a2l_.size()) + " of " +
               std::to_string(a2lLength_) + " bytes: " + why;
    uploading_ = false;
    a2l_.clear();
}

std::optional<std::string> MemoryFollower::TakeUploadedA2l() { return std::exchange(uploaded_, std::nullopt); }

std::optional<std::string> MemoryFollower::TakeUploadProblem() { return std::exchange(problem_, std::nullopt); }

}  // namespace tamsel::tools

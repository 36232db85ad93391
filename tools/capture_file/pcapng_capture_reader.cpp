// The monitor's pcapng read back, block by block: XCP from its UDP frames
// between the master's and the slave's addresses, CCP from its CAN frames,
// comments, other traffic and overflow markers from the user link frames;
// the clock from the section's comment, the stop from the statistics blocks.
// Blocks that carry no frames (name resolution, custom blocks) are skipped,
// so that a file saved again by Wireshark reads too.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "capture_file/capture_file_reader.h"
#include "output/pcapng_layout.h"

namespace tamsel::tools {
namespace {

using namespace pcapng;

// Far above the largest block the monitor writes (a packet of 64 KiB and a
// comment as long); a length beyond it is no block of a capture.
constexpr std::uint32_t kLargestBlock = 16u << 20;

enum class Role { Xcp, Ccp, Tamsel };

struct Interface {
    Role role = Role::Tamsel;
    // Timestamp units per millisecond, or milliseconds per unit when below 1.
    double unitsPerMs = 1000;
};

class Fields {
public:
    Fields(const std::uint8_t* data, std::size_t size, bool bigEndian) : data_(data), size_(size), big_(bigEndian) {}
    std::size_t Size() const { return size_; }
    const std::uint8_t* At(std::size_t offset) const { return data_ + offset; }
    std::uint16_t U16(std::size_t at) const {
        return big_ ? static_cast<std::uint16_t>(data_[at] << 8 | data_[at + 1])
                    : static_cast<std::uint16_t>(data_[at + 1] << 8 | data_[at]);
    }
    std::uint32_t U32(std::size_t at) const {
        return big_ ? static_cast<std::uint32_t>(U16(at)) << 16 | U16(at + 2)
                    : static_cast<std::uint32_t>(U16(at + 2)) << 16 | U16(at);
    }
    std::uint64_t Time(std::size_t at) const { return static_cast<std::uint64_t>(U32(at)) << 32 | U32(at + 4); }
    // Calls `each(code, value offset, value length)` for each option from `at`.
    template <typename Each>
    bool Options(std::size_t at, Each each) const {
        while (at + 4 <= size_) {
            const std::uint16_t code = U16(at), length = U16(at + 2);
            if (code == kOptEnd) return true;
            if (at + 4 + length > size_) return false;
            each(code, at + 4, length);
            at += 4 + ((length + 3u) & ~3u);
        }
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool big_;
};

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) { return static_cast<std::uint32_t>(Be16(p)) << 16 | Be16(p + 2); }

// "... (N ms since 1970)" -> N.
std::optional<std::int64_t> MsSince1970(std::string_view comment) {
    const std::size_t end = comment.rfind(kMsSince1970);
    if (end == std::string_view::npos) return std::nullopt;
    const std::size_t open = comment.rfind('(', end);
    if (open == std::string_view::npos) return std::nullopt;
    try {
        std::size_t used = 0;
        const std::string digits(comment.substr(open + 1, end - open - 1));
        const long long value = std::stoll(digits, &used);
        if (used != digits.size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

class PcapngCaptureReader final : public CaptureFileReader {
public:
    PcapngCaptureReader(InputBytes& input, const CaptureReadOptions& options) : input_(input), options_(options) {}

    const char* FormatName() const override { return "pcapng"; }

    bool Open(std::string* problem) {
        pending_ = Take(&first_);
        if (!sectionSeen_ || (!pending_ && (End() == ReadEnd::Wrong || End() == ReadEnd::ReadError))) {
            *problem = Problem().empty() ? "no pcapng section header" : Problem();
            return false;
        }
        if (!clockSaid_) {
            start_.clock = Clock::SinceSwitchOn;
            start_.unixMs = pending_ ? firstMs_ : 0;
            start_.unknownStart = "the file does not say when capture was switched on: times count from its first frame";
            if (pending_) first_.timestamp = 0;
        }
        return true;
    }

private:
    bool Stop(ReadEnd end, std::string problem = {}) {
        finished_ = true;
        return Finish(end, std::move(problem));
    }
    bool Wrong(const std::string& what) {
        return Stop(ReadEnd::Wrong, fmt::format("block {} (at byte {}): {}", blocks_, blockOffset_, what));
    }

    // The next block's type and body; false at the end or on a fault.
    bool ReadBlock(std::uint32_t* type, bool* ended) {
        *ended = false;
        blockOffset_ = input_.Offset();
        std::uint8_t head[8];
        const std::size_t got = input_.Read(head, sizeof head);
        if (got == 0 && !input_.Failed()) {
            *ended = true;
            return false;
        }
        if (got < sizeof head) return CutShortOrFailed();
        ++blocks_;
        std::uint32_t rawType = 0;
        std::memcpy(&rawType, head, 4);
        if (rawType == 0x0A0D0D0A) {
            // A new section: its byte order decides how everything in it reads.
            std::uint8_t magic[4];
            if (input_.Read(magic, 4) < 4) return CutShortOrFailed();
            if (Be32(magic) == kByteOrderMagic) {
                big_ = true;
            } else if (Fields(magic, 4, false).U32(0) == kByteOrderMagic) {
                big_ = false;
            } else {
                return Wrong("a section header without the byte-order magic");
            }
            body_.assign(magic, magic + 4);
        } else {
            body_.clear();
        }
        const std::uint32_t length = Fields(head, 8, big_).U32(4);
        *type = Fields(head, 8, big_).U32(0);
        if (length < 12 + body_.size() || length % 4 != 0 || length > kLargestBlock) {
            return Wrong(fmt::format("a block length of {} bytes", length));
        }
        const std::size_t had = body_.size();
        body_.resize(length - 8);
        if (input_.Read(body_.data() + had, body_.size() - had) < body_.size() - had) return CutShortOrFailed();
        const Fields tail(body_.data() + body_.size() - 4, 4, big_);
        if (tail.U32(0) != length) return Wrong("its two lengths differ");
        body_.resize(body_.size() - 4);
        return true;
    }

    bool CutShortOrFailed() {
        if (input_.Failed()) return Stop(ReadEnd::ReadError, input_.Error());
        return Stop(ReadEnd::CutShort, fmt::format("the file is cut short in block {} (at byte {})", blocks_ + 1,
                                                   blockOffset_));
    }

    bool Section(const Fields& f) {
        if (f.Size() < 16 || f.U16(4) != 1) return Wrong("a section header of a pcapng version other than 1");
        sectionSeen_ = true;
        interfaces_.clear();
        f.Options(16, [&](std::uint16_t code, std::size_t at, std::uint16_t length) {
            if (code != kOptComment) return;
            const std::string_view comment(reinterpret_cast<const char*>(f.At(at)), length);
            if (comment == kRawTickComment) {
                clockSaid_ = true;
                start_.clock = Clock::RawTick;
                start_.unixMs = 0;
            }
            for (const auto& [phrase, clock] : {std::pair{kSinceSwitchOnComment, Clock::SinceSwitchOn},
                                                std::pair{kSinceStartComment, Clock::SinceStart}}) {
                const std::optional<std::int64_t> ms = MsSince1970(comment);
                if (comment.rfind(phrase, 0) == 0 && ms) {
                    clockSaid_ = true;
                    start_.clock = clock;
                    start_.unixMs = *ms;
                }
            }
        });
        return true;
    }

    bool InterfaceBlock(const Fields& f) {
        if (f.Size() < 8) return Wrong("an interface description too short");
        Interface added;
        const std::uint16_t link = f.U16(0);
        if (link == kLinkEthernet) {
            added.role = Role::Xcp;
        } else if (link == kLinkSocketCan) {
            added.role = Role::Ccp;
        } else if (link == kLinkUser0) {
            added.role = Role::Tamsel;
        } else {
            return Wrong(fmt::format("an interface of link type {}, which tamsel-monitor does not write", link));
        }
        std::uint8_t resolution = 6;  // microseconds, unless it says otherwise
        f.Options(8, [&](std::uint16_t code, std::size_t at, std::uint16_t length) {
            if (code == kIfTsresol && length >= 1) resolution = *f.At(at);
        });
        double unitsPerSecond = 1;
        const int exponent = resolution & 0x7F;
        for (int i = 0; i < exponent; ++i) unitsPerSecond *= (resolution & 0x80) != 0 ? 2 : 10;
        added.unitsPerMs = unitsPerSecond / 1000;
        interfaces_.push_back(added);
        return true;
    }

    std::int64_t Milliseconds(const Interface& in, std::uint64_t units) const {
        if (in.unitsPerMs == 1) return static_cast<std::int64_t>(units);
        return static_cast<std::int64_t>(static_cast<long double>(units) / in.unitsPerMs);
    }

    // The records' clock at a time read from the file.
    std::uint32_t OnRecordsClock(std::int64_t ms) const { return static_cast<std::uint32_t>(ms - start_.unixMs); }

    void Statistics(const Fields& f) {
        if (f.Size() < 12) return;
        const std::uint32_t id = f.U32(0);
        if (id >= interfaces_.size()) return;
        f.Options(12, [&](std::uint16_t code, std::size_t at, std::uint16_t length) {
            if (code == kIsbEndTime && length == 8) stop_ = OnRecordsClock(Milliseconds(interfaces_[id], f.Time(at)));
        });
    }

    bool Frame(const Fields& f, CapturedRecord* entry) {
        if (f.Size() < 20) return Wrong("a packet block too short");
        const std::uint32_t id = f.U32(0);
        if (id >= interfaces_.size()) return Wrong(fmt::format("a packet on interface {}, which is not described", id));
        const Interface& in = interfaces_[id];
        const std::uint32_t captured = f.U32(12), original = f.U32(16);
        if (20 + static_cast<std::uint64_t>(captured) > f.Size()) return Wrong("a packet longer than its block");
        std::string comment;
        std::uint32_t flags = 0;
        f.Options(20 + ((captured + 3u) & ~3u), [&](std::uint16_t code, std::size_t at, std::uint16_t length) {
            if (code == kOptComment) comment.assign(reinterpret_cast<const char*>(f.At(at)), length);
            if (code == kEpbFlags && length == 4) flags = f.U32(at);
        });
        const std::int64_t ms = Milliseconds(in, f.Time(4));
        if (!clockSaid_ && frames_ == 0) firstMs_ = ms;
        ++frames_;
        entry->sequence = frames_;
        entry->timestamp = OnRecordsClock(ms);
        entry->overflowMarker = false;
        const std::uint8_t* data = f.At(20);
        switch (in.role) {
            case Role::Xcp: return XcpFrame(data, captured, comment, entry);
            case Role::Ccp: return CcpFrame(data, captured, original, flags, entry);
            case Role::Tamsel: return TamselFrame(data, captured, original, entry);
        }
        return false;
    }

    bool XcpFrame(const std::uint8_t* data, std::uint32_t captured, const std::string& comment,
                  CapturedRecord* entry) {
        const auto notOurs = [&] { return Wrong("an Ethernet frame that is not XCP on UDP as tamsel-monitor writes it"); };
        if (captured < kEthernetIpUdpBytes + kXcpHeaderBytes || Be16(data + 12) != 0x0800 || data[14] != 0x45 ||
            data[23] != 17) {
            return notOurs();
        }
        const std::uint8_t* ip = data + 14;
        const std::uint8_t* udp = ip + 20;
        const bool fromMaster = std::memcmp(ip + 12, kMasterIp.data(), 4) == 0 && Be16(udp) == kMasterPort &&
                                Be16(udp + 2) == kSlavePort;
        const bool fromSlave = std::memcmp(ip + 12, kSlaveIp.data(), 4) == 0 && Be16(udp) == kSlavePort &&
                               Be16(udp + 2) == kMasterPort;
        if (!fromMaster && !fromSlave) return notOurs();
        const std::uint8_t* xcp = udp + 8;
        const std::size_t length = static_cast<std::size_t>(xcp[0] | xcp[1] << 8);
        const std::size_t stored = std::min<std::size_t>(length, captured - kEthernetIpUdpBytes - kXcpHeaderBytes);
        entry->type = fromMaster ? 1 : 0;
        entry->length = static_cast<std::uint16_t>(length);
        if (comment.rfind(kCutXcpComment, 0) == 0) {
            // A packet too long for one datagram, cut: its length is in the comment.
            const unsigned long whole = std::strtoul(comment.c_str() + kCutXcpComment.size(), nullptr, 10);
            if (whole > length && whole <= 65535) entry->length = static_cast<std::uint16_t>(whole);
        }
        entry->bytes.assign(xcp + kXcpHeaderBytes, xcp + kXcpHeaderBytes + stored);
        return true;
    }

    bool CcpFrame(const std::uint8_t* data, std::uint32_t captured, std::uint32_t original, std::uint32_t flags,
                  CapturedRecord* entry) {
        if (captured < kSocketCanHeaderBytes || original < kSocketCanHeaderBytes ||
            original - kSocketCanHeaderBytes > 65535) {
            return Wrong("a CAN frame too short");
        }
        const std::uint32_t raw = Be32(data);
        const std::uint32_t id = (raw & kCanExtendedFlag) != 0 ? raw & 0x1FFFFFFF : raw & 0x7FF;
        bool fromMaster = false;
        if ((flags & 3) == kOutbound || (flags & 3) == kInbound) {
            fromMaster = (flags & 3) == kOutbound;
        } else if (id == options_.ccpMasterId) {
            fromMaster = true;
        } else if (id != options_.ccpSlaveId) {
            return Wrong(fmt::format("a CAN frame on identifier 0x{:X}, neither of --ccp-ids 0x{:X},0x{:X}", id,
                                     options_.ccpMasterId, options_.ccpSlaveId));
        }
        entry->type = fromMaster ? 3 : 4;
        entry->length = static_cast<std::uint16_t>(original - kSocketCanHeaderBytes);
        const std::size_t stored = std::min<std::size_t>({std::size_t{data[4]}, captured - kSocketCanHeaderBytes, std::size_t{entry->length}});
        entry->bytes.assign(data + kSocketCanHeaderBytes, data + kSocketCanHeaderBytes + stored);
        return true;
    }

    bool TamselFrame(const std::uint8_t* data, std::uint32_t captured, std::uint32_t original, CapturedRecord* entry) {
        if (captured == 0) {
            entry->overflowMarker = true;
            entry->type = 0;
            entry->length = 0;
            entry->bytes.clear();
            return true;
        }
        if (original < 1 || original - 1 > 65535) return Wrong("a record frame of a length no record has");
        if (data[0] == kNoteByte) {
            // A note of the decoder, which decoding makes again.
            Noted(std::string_view(reinterpret_cast<const char*>(data + 1), captured - 1));
            noteSkipped_ = true;
            return true;
        }
        entry->type = data[0];
        entry->length = static_cast<std::uint16_t>(original - 1);
        entry->bytes.assign(data + 1, data + std::min<std::uint32_t>(captured, original));
        return true;
    }

    bool Take(CapturedRecord* entry) override {
        std::uint32_t type = 0;
        bool ended = false;
        while (ReadBlock(&type, &ended)) {
            const Fields f(body_.data(), body_.size(), big_);
            if (!sectionSeen_ && type != kSectionHeaderBlock) return Wrong("no section header first");
            switch (type) {
                case kSectionHeaderBlock:
                    if (!Section(f)) return false;
                    break;
                case kInterfaceDescriptionBlock:
                    if (!InterfaceBlock(f)) return false;
                    break;
                case kInterfaceStatisticsBlock: Statistics(f); break;
                case kEnhancedPacketBlock:
                    if (!Frame(f, entry)) return false;
                    if (!noteSkipped_) return true;
                    noteSkipped_ = false;
                    --frames_;
                    break;
                case 2:
                case 3: return Wrong("a packet block without its interface and time (not an enhanced packet block)");
                default: break;
            }
        }
        if (ended) return Stop(ReadEnd::Whole);
        return false;
    }

    InputBytes& input_;
    CaptureReadOptions options_;
    std::vector<std::uint8_t> body_;
    std::vector<Interface> interfaces_;
    bool big_ = false;
    bool sectionSeen_ = false;
    bool clockSaid_ = false;
    bool noteSkipped_ = false;
    std::int64_t firstMs_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t blockOffset_ = 0;
    std::uint64_t frames_ = 0;
};

}  // namespace

std::unique_ptr<CaptureFileReader> OpenPcapngCapture(InputBytes& input, const CaptureReadOptions& options,
                                                     std::string* problem) {
    auto reader = std::make_unique<PcapngCaptureReader>(input, options);
    if (!reader->Open(problem)) return nullptr;
    return reader;
}

}  // namespace tamsel::tools

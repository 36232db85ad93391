// A pcapng capture that Wireshark and tshark open, written block by block
// (little-endian, one section):
//   interface 0  Ethernet: XCP as IPv4/UDP datagrams with the XCP-on-Ethernet
//                header (LEN, CTR), master 192.0.2.1 port 49152 <-> slave
//                192.0.2.2 port 5555: the ports differ, so that a dissector
//                that knows only the slave's port tells the directions apart
//   interface 1  SocketCAN (link type 227): CCP, one CAN frame per message
//   interface 2  user link type 147: comments and other traffic types (the
//                traffic type byte, then the record's bytes) and overflow
//                markers (no bytes), each with a packet comment, so that every
//                record is one frame in capture order; and the decoder's
//                notes (byte 0, then the note's text)
// Timestamps have millisecond resolution (if_tsresol 3).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/text_forms.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescriptionBlock = 1;
constexpr std::uint32_t kEnhancedPacketBlock = 6;
constexpr std::uint16_t kOptEnd = 0, kOptComment = 1;
constexpr std::uint16_t kShbUserApplication = 4;
constexpr std::uint16_t kIfName = 2, kIfDescription = 3, kIfTsresol = 9;

constexpr std::uint16_t kLinkEthernet = 1;
constexpr std::uint16_t kLinkSocketCan = 227;
constexpr std::uint16_t kLinkUser0 = 147;
constexpr std::uint32_t kXcpInterface = 0, kCcpInterface = 1, kOtherInterface = 2;
constexpr std::uint8_t kNoteByte = 0;

constexpr std::array<std::uint8_t, 4> kMasterIp = {192, 0, 2, 1};
constexpr std::array<std::uint8_t, 4> kSlaveIp = {192, 0, 2, 2};
constexpr std::array<std::uint8_t, 6> kMasterMac = {0x02, 0, 0, 0, 0, 0x01};
constexpr std::array<std::uint8_t, 6> kSlaveMac = {0x02, 0, 0, 0, 0, 0x02};
constexpr std::uint16_t kSlavePort = 5555;
constexpr std::uint16_t kMasterPort = 49152;
// Ethernet, IPv4 and UDP headers: 42 bytes in front of the XCP header.
constexpr std::size_t kEthernetIpUdpBytes = 14 + 20 + 8;
constexpr std::size_t kXcpHeaderBytes = 4;
// Largest XCP packet that fits one IPv4 datagram with its headers.
constexpr std::size_t kMaxXcpPacket = 65535 - 20 - 8 - kXcpHeaderBytes;
constexpr std::size_t kCanFdMaxData = 64;
constexpr std::size_t kSocketCanHeaderBytes = 8;
constexpr std::uint32_t kCanExtendedFlag = 0x80000000u;
constexpr std::uint8_t kCanFdFrameFlag = 0x04;

// Bytes laid out elsewhere, without a copy of their own.
class ByteSpan {
public:
    ByteSpan() = default;
    ByteSpan(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Implicit, so that a record's bytes can be passed to Packet() as they are. The vector must
    // outlive the span and keep its storage meanwhile.
    ByteSpan(const std::vector<std::uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    void resize(std::size_t size) { size_ = std::min(size, size_); }  // shrinks only

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A byte of a block being laid out. Not a character type, so that the
// compiler knows a store of one leaves the sizes alone and keeps them in
// registers: the headers are laid out field by field.
enum class Octet : std::uint8_t {};

// A block's bytes as they are laid out. The writer keeps one of each it needs
// and clears it per record: once grown, nothing is allocated.
class Bytes {
public:
    void Clear() { size_ = 0; }
    void U8(std::uint8_t v) { *Grow(1) = Octet{v}; }
    void U16(std::uint16_t v) {
        Octet* p = Grow(2);
        p[0] = Octet{static_cast<std::uint8_t>(v & 0xFF)};
        p[1] = Octet{static_cast<std::uint8_t>(v >> 8)};
    }
    // Low half first, as the pcapng fields need: 0x1A2B3C4D goes out as 4D 3C 2B 1A. The Be forms
    // serve the network headers and the CAN id.
    void U32(std::uint32_t v) { U16(v & 0xFFFF); U16(static_cast<std::uint16_t>(v >> 16)); }
    void U16Be(std::uint16_t v) {
        Octet* p = Grow(2);
        p[0] = Octet{static_cast<std::uint8_t>(v >> 8)};
        p[1] = Octet{static_cast<std::uint8_t>(v & 0xFF)};
    }
    void U32Be(std::uint32_t v) { U16Be(static_cast<std::uint16_t>(v >> 16)); U16Be(v & 0xFFFF); }
    template <typename Range>
    void Append(const Range& range) {
        // An empty range may have a null data pointer, which memcpy must not get. The range must
        // not lie in this same object, since Grow() can move the storage.
        if (range.size() > 0) std::memcpy(Grow(range.size()), range.data(), range.size());
    }
    void PadTo4() {
        while (size_ % 4 != 0) U8(0);
    }
    // The length field holds the size without padding: "xcp" writes length 3, three characters and
    // one zero byte, 8 bytes with the code. The value must stay below 65536 bytes to fit that
    // field.
    void Option(std::uint16_t code, std::string_view value) {
        U16(code);
        U16(static_cast<std::uint16_t>(value.size()));
        Append(value);
        PadTo4();
    }
    void EndOptions() { U16(kOptEnd); U16(0); }
    // Overwrites two bytes that are already laid out and leaves the size alone, so `at + 1` must
    // lie below Size().
    void PatchU16Be(std::size_t at, std::uint16_t v) {
        data_[at] = Octet{static_cast<std::uint8_t>(v >> 8)};
        data_[at + 1] = Octet{static_cast<std::uint8_t>(v & 0xFF)};
    }
    std::size_t Size() const { return size_; }
    // A borrowed view: growing this object can move the bytes away from under it.
    ByteSpan Data() const { return ByteSpan(reinterpret_cast<const std::uint8_t*>(data_.data()), size_); }
    std::uint8_t At(std::size_t i) const { return static_cast<std::uint8_t>(data_[i]); }

private:
    // data_ is the room and size_ the part in use, so bytes behind size_ are leftovers of earlier
    // records. The returned pointer holds only until the next Grow(), and the caller must fill all
    // `n` bytes.
    Octet* Grow(std::size_t n) {
        if (size_ + n > data_.size()) Expand(n);
        Octet* at = data_.data() + size_;
        size_ += n;
        return at;
    }
    // At least doubles the room, so repeated appends rarely reallocate; the first single byte
    // makes room for 257.
    __attribute__((noinline)) void Expand(std::size_t n) { data_.resize(std::max(2 * data_.size(), size_ + n + 256)); }
    std::vector<Octet> data_;
    std::size_t size_ = 0;
};

// Block type, total length, body, total length again: one unit of the output.
void Block(OutputSink& sink, std::uint32_t type, const Bytes& body, bool record = true) {
    fmt::memory_buffer& out = sink.Buffer();
    // The 12 bytes are the type and the two copies of the length. No padding is added here, so the
    // body must already be a multiple of four bytes long.
    const auto total = static_cast<std::uint32_t>(12 + body.Size());
    const std::size_t at = out.size();
    out.resize(at + total);
    // Taken after the resize, which can move the sink's buffer.
    std::uint8_t* p = reinterpret_cast<std::uint8_t*>(out.data()) + at;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
    };
    u32(type);
    u32(total);
    std::memcpy(p, body.Data().data(), body.Size());
    p += body.Size();
    u32(total);
    sink.EndUnit(record);
}

// One's complement of the sum of the header's ten big-endian words, with carries folded back in: a
// sum of 0x1ABCD folds to 0xABCE and gives 0x5431. The checksum field itself must still be zero
// when this runs.
std::uint16_t Ipv4HeaderChecksum(const Bytes& frame, std::size_t start) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) {
        sum += static_cast<std::uint32_t>(frame.At(start + i) << 8 | frame.At(start + i + 1));
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

class PcapngWriter final : public RecordWriter {
public:
    PcapngWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), session_(session) {}

    void Begin() override {
        Bytes shb;
        shb.U32(0x1A2B3C4D);
        shb.U16(1);
        shb.U16(0);
        shb.U32(0xFFFFFFFF);  // section length unknown
        shb.U32(0xFFFFFFFF);
        shb.Option(kShbUserApplication, session_.application);
        if (session_.clock == Clock::RawTick) {
            shb.Option(kOptComment,
                       "timestamps are raw ticks (ms since system start), not wall-clock time");
        }
        shb.EndOptions();
        Block(sink_, kSectionHeaderBlock, shb, false);
        Interface(kLinkEthernet, "xcp", "XCP on UDP, as recorded by Tamsel");
        Interface(kLinkSocketCan, "ccp", "CCP on CAN, as recorded by Tamsel");
        Interface(kLinkUser0, "tamsel", "Tamsel comments, overflow markers, notes and other records");
    }

    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        switch (decoded.source) {
            case Source::XcpFromMaster:
            case Source::XcpFromSlave: return XcpFrame(record, decoded.source == Source::XcpFromMaster);
            case Source::CcpFromMaster:
            case Source::CcpFromSlave: return CcpFrame(record, decoded.source == Source::CcpFromMaster);
            case Source::Comment:
                // The string is a member so that its storage is reused; without the clear, the
                // text would be added to the previous record's comment.
                comment_.clear();
                AppendValidUtf8(comment_, CommentView(record.bytes));
                // The extra 1 in the original length is the type byte in front of the record's
                // bytes.
                return Packet(kOtherInterface, record, TypeByte(record.type), record.bytes,
                              1 + record.length, comment_);
            case Source::Other:
                comment_.clear();
                fmt::format_to(std::back_inserter(comment_), "traffic type {}", record.type);
                return Packet(kOtherInterface, record, TypeByte(record.type), record.bytes,
                              1 + record.length, comment_);
        }
    }

    // A note of the decoder: a frame of the user link type whose first byte
    // is 0, a traffic type that never comes on that interface (XCP goes to
    // the first), then the note's text; the text as the packet comment too.
    void Note(const CapturedRecord& record, const std::string& note) override {
        const ByteSpan text(reinterpret_cast<const std::uint8_t*>(note.data()), note.size());
        Packet(kOtherInterface, record, TypeByte(kNoteByte), text, 1 + note.size(), note, false);
    }

    void Overflow(const CapturedRecord& marker) override {
        // No headers and no data make a frame of length zero, so the marker consists of its time
        // and its comment.
        Packet(kOtherInterface, marker, Bytes{}, ByteSpan{}, 0,
               fmt::format("OVERFLOW: records lost from {} s on",
                           SecondsText(RecordTimeMs(marker.timestamp, session_.clock))));
    }

private:
    // A user-link frame starts with the record's traffic type byte.
    const Bytes& TypeByte(std::uint8_t type) {
        // The reference returned points at a shared member that the next call overwrites; Packet()
        // copies the byte before that can happen.
        typeByte_.Clear();
        typeByte_.U8(type);
        return typeByte_;
    }

    void Interface(std::uint16_t linkType, const std::string& name, const std::string& description) {
        Bytes idb;
        idb.U16(linkType);
        idb.U16(0);
        idb.U32(0);  // no snapshot limit
        idb.Option(kIfName, name);
        idb.Option(kIfDescription, description);
        // A single binary byte, not a digit: 3 means units of 10^-3 s, which must match the
        // milliseconds that Packet() writes.
        idb.Option(kIfTsresol, std::string(1, '\x03'));
        idb.EndOptions();
        // Passed as no record, so that the sink leaves header blocks out of RecordsKept().
        Block(sink_, kInterfaceDescriptionBlock, idb, false);
    }

    // Lays out the Ethernet, IPv4, UDP and XCP headers in frame_; the packet's bytes stay in the
    // record until Packet() copies them. Header lengths come from record.length, so a record
    // holding fewer bytes than that still states its full size.
    void XcpFrame(const CapturedRecord& record, bool fromMaster) {
        ByteSpan packet = record.bytes;
        std::size_t length = record.length;
        std::string comment;
        if (length > kMaxXcpPacket) {
            comment = fmt::format("XCP packet of {} bytes cut to {} to fit one datagram", length,
                                  kMaxXcpPacket);
            length = kMaxXcpPacket;
            if (packet.size() > length) packet.resize(length);
        }
        // At the limit of 65503 bytes this gives 65515, and the IP length below 65535, the most
        // that 16 bits hold.
        const auto udpLength = static_cast<std::uint16_t>(8 + kXcpHeaderBytes + length);
        const auto ipLength = static_cast<std::uint16_t>(20 + udpLength);
        // A reference, so that the increment further down advances the counter of this direction
        // only. It wraps from 65535 to 0.
        std::uint16_t& counter = fromMaster ? masterCounter_ : slaveCounter_;

        Bytes& frame = frame_;
        frame.Clear();
        // Ethernet puts the destination first, whereas the IP addresses and ports below start with
        // the source; hence the opposite choice here.
        frame.Append(fromMaster ? kSlaveMac : kMasterMac);
        frame.Append(fromMaster ? kMasterMac : kSlaveMac);
        frame.U16Be(0x0800);
        const std::size_t ip = frame.Size();
        frame.U8(0x45);
        frame.U8(0);
        frame.U16Be(ipLength);
        frame.U16Be(ipIdentification_++);
        frame.U16Be(0x4000);  // don't fragment
        frame.U8(64);
        frame.U8(17);  // UDP
        // Checksum, zero while the sum is taken and patched at offset 10 of the header once both
        // addresses are in place.
        frame.U16Be(0);
        frame.Append(fromMaster ? kMasterIp : kSlaveIp);
        frame.Append(fromMaster ? kSlaveIp : kMasterIp);
        frame.PatchU16Be(ip + 10, Ipv4HeaderChecksum(frame, ip));
        frame.U16Be(fromMaster ? kMasterPort : kSlavePort);
        frame.U16Be(fromMaster ? kSlavePort : kMasterPort);
        frame.U16Be(udpLength);
        frame.U16Be(0);  // no UDP checksum, allowed over IPv4
        // The XCP header is little-endian, unlike the network headers before it.
        frame.U16(static_cast<std::uint16_t>(length));
        frame.U16(counter++);
        // The original length counts all headers: an 8-byte packet gives 42 + 4 + 8 = 54.
        Packet(kXcpInterface, record, frame, packet, kEthernetIpUdpBytes + kXcpHeaderBytes + length,
               comment);
    }

    void CcpFrame(const CapturedRecord& record, bool fromMaster) {
        std::uint32_t id = fromMaster ? session_.ccpMasterId : session_.ccpSlaveId;
        // An id above 0x7FF does not fit the 11 bits of a standard frame and is marked extended:
        // 0x18FF0001 becomes 0x98FF0001.
        if (id > 0x7FF) id |= kCanExtendedFlag;
        ByteSpan data = record.bytes;
        std::string comment;
        std::size_t length = record.length;
        if (length > kCanFdMaxData) {
            comment = fmt::format("CCP message of {} bytes cut to {}", length, kCanFdMaxData);
            length = kCanFdMaxData;
            if (data.size() > length) data.resize(length);
        }
        Bytes& frame = frame_;
        frame.Clear();
        // SocketCAN captures carry the id big-endian, though the pcapng block around it is
        // little-endian.
        frame.U32Be(id);
        frame.U8(static_cast<std::uint8_t>(length));
        // Classic CAN ends at 8 data bytes, so a longer message is marked as CAN FD.
        frame.U8(length > 8 ? kCanFdFrameFlag : 0);
        frame.U8(0);
        frame.U8(0);
        Packet(kCcpInterface, record, frame, data, kSocketCanHeaderBytes + length, comment);
    }

    void Packet(std::uint32_t interfaceId, const CapturedRecord& record, const Bytes& headers,
                const ByteSpan& data, std::size_t originalLength, const std::string& comment,
                bool isRecord = true) {
        const std::int64_t ms =
            session_.switchOnUnixMs + RecordTimeMs(record.timestamp, session_.clock);
        const auto stamp = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
        const std::size_t captured = headers.Size() + data.size();
        Bytes& epb = epb_;
        epb.Clear();
        epb.U32(interfaceId);
        epb.U32(static_cast<std::uint32_t>(stamp >> 32));
        epb.U32(static_cast<std::uint32_t>(stamp & 0xFFFFFFFF));
        epb.U32(static_cast<std::uint32_t>(captured));
        epb.U32(static_cast<std::uint32_t>(std::max(originalLength, captured)));
        epb.Append(headers.Data());
        epb.Append(data);
        epb.PadTo4();
        if (!comment.empty()) epb.Option(kOptComment, std::string_view(comment).substr(0, 65532));
        epb.EndOptions();
        Block(sink_, kEnhancedPacketBlock, epb, isRecord);
    }

    OutputSink& sink_;
    // The session is a copy, while the sink above is only referred to and must outlive the writer.
    SessionInfo session_;
    std::uint16_t masterCounter_ = 0;
    std::uint16_t slaveCounter_ = 0;
    std::uint16_t ipIdentification_ = 1;
    Bytes frame_;
    Bytes typeByte_;
    Bytes epb_;
    std::string comment_;
};

}  // namespace

// Writes nothing yet; the header blocks go out with Begin().
std::unique_ptr<RecordWriter> MakePcapngWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<PcapngWriter>(sink, session);
}

}  // namespace tamsel::tools

// Vector's binary logging format (BLF), as CANalyzer, CANoe, python-can and
// Wireshark read it: a file header of 144 bytes with the switch-on's local
// time, then log containers, each up to 128 KiB of objects compressed with
// zlib. A CAN frame is a CAN_MESSAGE object, or a CAN_FD_MESSAGE above 8
// bytes (Tx for the master's frames); comments, the decoder's notes, overflow
// markers, other traffic and packets too long for a frame are application
// texts. Object
// times count nanoseconds from the switch-on.
//
// Each container is one unit of the output, so a write error leaves the file
// valid up to its last whole container. At the end, the header is written
// again with the sizes, the count of objects and the last object's time,
// where the output is a file (a pipe keeps the header of the start). Sizes
// are 64-bit: a file past 4 GiB stays valid.
#include <zlib.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <ctime>
#include <vector>

#include "output/blf_layout.h"
#include "output/can_frames.h"
#include "output/record_writer.h"

namespace tamsel::tools {
namespace {

using namespace blf;

// A little-endian layout of fields.
class Fields {
public:
    explicit Fields(std::vector<std::uint8_t>& out) : out_(out) {}
    void U8(std::uint8_t v) { out_.push_back(v); }
    void U16(std::uint16_t v) { U8(static_cast<std::uint8_t>(v)); U8(static_cast<std::uint8_t>(v >> 8)); }
    void U32(std::uint32_t v) { U16(static_cast<std::uint16_t>(v)); U16(static_cast<std::uint16_t>(v >> 16)); }
    void U64(std::uint64_t v) { U32(static_cast<std::uint32_t>(v)); U32(static_cast<std::uint32_t>(v >> 32)); }
    void Bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void Zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }

private:
    std::vector<std::uint8_t>& out_;
};

class BlfWriter final : public RecordWriter {
public:
    BlfWriter(OutputSink& sink, const SessionInfo& session) : sink_(sink), session_(session) {
        container_.reserve(kContainerBytes);
    }

    void Begin() override {
        const std::vector<std::uint8_t> header = FileHeader(HeaderFigures{});
        sink_.Write(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()), false);
        fileBytes_ = header.size();
    }

    void Record(const CapturedRecord& record, const DecodedRecord& decoded) override {
        CanFrame frame;
        const CanFit fit = CanFrameOf(record, decoded.source, session_, &frame);
        if (fit != CanFit::Frame) return Text(record, decoded.source, fit);
        body_.clear();
        Fields f(body_);
        const std::uint32_t id = frame.id | (frame.extended ? kExtendedId : 0);
        const std::uint8_t flags = frame.tx ? kTx : 0;
        if (!frame.fd) {
            f.U16(kChannel);
            f.U8(flags);
            f.U8(frame.dlc);
            f.U32(id);
            f.Bytes(frame.data.data(), 8);
            return Add(kCanMessage, record.timestamp);
        }
        f.U16(kChannel);
        f.U8(flags);
        f.U8(frame.dlc);
        f.U32(id);
        f.U32(0);  // frame length in ns: not known
        f.U8(0);   // bit count: not known
        f.U8(kFdEdl);
        f.U8(frame.length);
        f.Zeros(5);
        f.Bytes(frame.data.data(), 64);
        Add(kCanFdMessage, record.timestamp);
    }

    void Overflow(const CapturedRecord& marker) override { Text(marker, Source::Other, CanFit::NoFrame); }

    void Note(const CapturedRecord& record, const std::string& note) override {
        leftOut_.CountNote();
        AppText(CanLogNoteText(note, false), record.timestamp, false);
    }

    void End(std::uint32_t stopTimestamp) override {
        CloseContainer();
        HeaderFigures figures;
        figures.fileBytes = fileBytes_;
        figures.uncompressedBytes = uncompressedBytes_;
        figures.objects = objects_;
        figures.stopMs = Ms(stopTimestamp);
        const std::vector<std::uint8_t> header = FileHeader(figures);
        sink_.RewriteStart(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
    }

    std::string LeftOut() const override { return leftOut_.Summary("BLF", true); }

private:
    // The record's time from the switch-on; one from before it (capture was
    // already on) counts as the switch-on.
    std::int64_t Ms(std::uint32_t timestamp) const {
        const std::int64_t ms = RecordTimeMs(timestamp, session_.clock);
        return ms < 0 ? 0 : ms;
    }

    std::array<std::uint16_t, 8> SystemTime(std::int64_t sinceSwitchOnMs) const {
        if (session_.clock == Clock::RawTick || session_.switchOnUnixMs <= 0) return {};
        return LocalSystemTime(session_.switchOnUnixMs + sinceSwitchOnMs);
    }

    std::vector<std::uint8_t> FileHeader(const HeaderFigures& figures) const {
        HeaderFigures laid = figures;
        laid.start = SystemTime(0);
        if (figures.stopMs) laid.stop = SystemTime(*figures.stopMs);
        return LayFileHeader(laid);
    }

    void Text(const CapturedRecord& record, Source source, CanFit fit) {
        leftOut_.Count(record, source, fit);
        AppText(CanLogText(record, source, session_.clock, false), record.timestamp, true);
    }

    // `record`: the object stands for an entry of the capture (a note does not).
    void AppText(const std::string& text, std::uint32_t timestamp, bool record) {
        body_.clear();
        Fields f(body_);
        f.U32(kAppTextComment);
        f.U32(0);
        f.U32(static_cast<std::uint32_t>(text.size() + 1));
        f.U32(0);
        f.Bytes(text.data(), text.size());
        f.Zeros(4 - text.size() % 4);  // its terminating zero, and the object to a multiple of 4
        Add(kAppText, timestamp, record);
    }

    // Appends one object, with its header, to the open container; `record`:
    // one that stands for an entry of the capture.
    void Add(std::uint32_t type, std::uint32_t timestamp, bool record = true) {
        const std::size_t size = kObjectHeaderBytes + body_.size();
        if (container_.size() + size > kContainerBytes) CloseContainer();
        Fields f(container_);
        f.Bytes(kObjectSignature, 4);
        f.U16(kObjectHeaderBytes);
        f.U16(1);  // header version
        f.U32(static_cast<std::uint32_t>(size));
        f.U32(type);
        f.U32(kTimeOneNs);
        f.U16(0);  // client index
        f.U16(0);  // object version
        f.U64(static_cast<std::uint64_t>(Ms(timestamp)) * 1000000);
        f.Bytes(body_.data(), body_.size());
        ++objects_;
        if (record) ++containerRecords_;
    }

    // Compresses the open container into one unit of the output.
    void CloseContainer() {
        if (container_.empty()) return;
        uLongf compressedSize = compressBound(static_cast<uLong>(container_.size()));
        compressed_.resize(compressedSize);
        if (compress2(compressed_.data(), &compressedSize, container_.data(), static_cast<uLong>(container_.size()),
                      kCompressionLevel) != Z_OK) {
            throw std::runtime_error("zlib could not compress a BLF log container");
        }
        const std::size_t objectSize = kObjectBaseBytes + kContainerHeaderBytes + compressedSize;
        block_.clear();
        Fields f(block_);
        f.Bytes(kObjectSignature, 4);
        f.U16(kObjectBaseBytes);
        f.U16(1);
        f.U32(static_cast<std::uint32_t>(objectSize));
        f.U32(kLogContainer);
        f.U16(kZlibDeflate);
        f.Zeros(6);
        f.U32(static_cast<std::uint32_t>(container_.size()));
        f.Zeros(4);
        f.Bytes(compressed_.data(), compressedSize);
        f.Zeros(ObjectPadding(objectSize));
        fmt::memory_buffer& out = sink_.Buffer();
        out.append(reinterpret_cast<const char*>(block_.data()), reinterpret_cast<const char*>(block_.data() + block_.size()));
        sink_.EndUnitOf(containerRecords_);
        fileBytes_ += block_.size();
        uncompressedBytes_ += kObjectBaseBytes + kContainerHeaderBytes + container_.size();
        container_.clear();
        containerRecords_ = 0;
    }

    OutputSink& sink_;
    SessionInfo session_;
    CanLeftOut leftOut_;
    std::vector<std::uint8_t> body_, container_, compressed_, block_;
    std::uint32_t containerRecords_ = 0;
    std::uint64_t fileBytes_ = 0;
    std::uint64_t uncompressedBytes_ = kFileHeaderBytes;
    std::uint32_t objects_ = 0;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeBlfWriter(OutputSink& sink, const SessionInfo& session) {
    return std::make_unique<BlfWriter>(sink, session);
}

}  // namespace tamsel::tools

// The XCP-on-Ethernet framer against a reference walk of the same bytes.
// The input is taken twice: as one datagram, and as a TCP stream fed in
// chunks whose sizes come from the input's first bytes. A datagram must
// yield its frames exactly (their headers and packets put back together give
// the datagram) or none and a fault that says truly where; a stream split
// anywhere must yield the frames, the fault and the offsets of one walk
// over the whole stream.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "xcp_eth/xcp_eth_framing.h"

namespace {

using tamsel::xcpeth::Fault;
using tamsel::xcpeth::FaultReport;
using tamsel::xcpeth::Frame;
using tamsel::xcpeth::kHeaderSize;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Collected final : tamsel::xcpeth::FrameSink {
    void OnFrame(const Frame& frame) override {
        Check(frame.length >= 1);
        tamsel::xcpeth::AppendFrame(bytes, frame.counter, frame.packet, frame.length);
        ++frames;
    }
    std::vector<std::uint8_t> bytes;  // the frames, headers put back
    std::size_t frames = 0;
};

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void CheckDatagram(const std::uint8_t* data, std::size_t size) {
    Collected seen;
    const FaultReport report = tamsel::xcpeth::SplitDatagram(data, size, seen);
    if (!report) {
        Check(size > 0 && seen.bytes == std::vector<std::uint8_t>(data, data + size));
        return;
    }
    Check(seen.frames == 0);
    // Everything before the fault parses on its own.
    if (report.offset > 0) {
        Collected before;
        Check(!tamsel::xcpeth::SplitDatagram(data, report.offset, before));
    }
    const std::size_t left = size - report.offset;
    switch (report.fault) {
        case Fault::EmptyDatagram:
            Check(size == 0);
            break;
        case Fault::TrailingBytes:
            Check(left >= 1 && left < kHeaderSize && report.present == left);
            break;
        case Fault::ZeroLength:
            Check(left >= kHeaderSize && Le16(data + report.offset) == 0);
            break;
        case Fault::LengthPastEnd:
            Check(left >= kHeaderSize && report.length == Le16(data + report.offset) && report.length > 0 &&
                  kHeaderSize + report.length > left && report.present == left);
            break;
        default:
            Check(false);
    }
}

// The stream walked in one go: frames until a LEN 0 or an unfinished tail.
struct Walk {
    std::vector<std::uint8_t> frames;
    Fault fault = Fault::None;
    std::size_t faultAt = 0;
    std::size_t present = 0;
};

Walk WalkStream(const std::uint8_t* data, std::size_t size) {
    Walk walk;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t left = size - at;
        if (left < kHeaderSize || left < kHeaderSize + Le16(data + at)) {
            walk.fault = Fault::EndedInsideFrame;
            walk.present = left;
            break;
        }
        const std::uint16_t length = Le16(data + at);
        if (length == 0) {
            walk.fault = Fault::ZeroLength;
            walk.present = kHeaderSize;
            break;
        }
        walk.frames.insert(walk.frames.end(), data + at, data + at + kHeaderSize + length);
        at += kHeaderSize + length;
    }
    walk.faultAt = at;
    return walk;
}

void CheckStream(const std::uint8_t* cuts, std::size_t cutCount, const std::uint8_t* data, std::size_t size) {
    tamsel::xcpeth::StreamFramer framer;
    Collected seen;
    std::size_t fed = 0;
    bool going = true;
    for (std::size_t i = 0; fed < size; ++i) {
        // Chunks of 0 to 255 bytes, or 1 to 16 KiB when a cut byte's top bit says so.
        std::size_t chunk = i < cutCount ? cuts[i] : size - fed;
        if (i < cutCount && (cuts[i] & 0x80) != 0) chunk = ((cuts[i] & 0x7F) + 1) * 128;
        if (chunk > size - fed) chunk = size - fed;
        const bool accepted = framer.Feed(data + fed, chunk, seen);
        // Once stopped, it stays stopped.
        Check(going || !accepted);
        going = going && accepted;
        fed += chunk;
    }
    const Walk walk = WalkStream(data, size);
    Check(seen.bytes == walk.frames);
    const FaultReport report = framer.Finish();
    Check(report.fault == walk.fault);
    Check(going == (walk.fault != Fault::ZeroLength));
    if (walk.fault != Fault::None) {
        Check(report.offset == walk.faultAt && report.present == walk.present);
        if (walk.fault == Fault::EndedInsideFrame && walk.present >= kHeaderSize) {
            Check(report.length == Le16(data + walk.faultAt));
        }
    }
    if (walk.fault != Fault::ZeroLength) Check(framer.BytesFed() == size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // First byte: how many of the next bytes are chunk sizes for the stream.
    const std::size_t cutCount = size > 0 ? data[0] % 16 : 0;
    const std::size_t skip = size > 0 ? 1 + (cutCount < size - 1 ? cutCount : size - 1) : 0;
    const std::uint8_t* payload = data + skip;
    const std::size_t payloadSize = size - skip;
    CheckDatagram(payload, payloadSize);
    CheckStream(data + 1, skip > 0 ? skip - 1 : 0, payload, payloadSize);
    return 0;
}

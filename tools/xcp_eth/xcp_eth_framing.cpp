#include "xcp_eth/xcp_eth_framing.h"

#include <algorithm>

namespace tamsel::xcpeth {

std::uint16_t ReadLe16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void AppendFrame(std::vector<std::uint8_t>& out, std::uint16_t counter, const std::uint8_t* packet,
                 std::uint16_t length) {
    const std::uint8_t header[kHeaderSize] = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8)};
    out.insert(out.end(), header, header + kHeaderSize);
    out.insert(out.end(), packet, packet + length);
}

FaultReport SplitDatagram(const std::uint8_t* data, std::size_t size, FrameSink& sink) {
    if (size == 0) return FaultReport{Fault::EmptyDatagram, 0, 0, 0};
    // The whole datagram is checked before the first frame is handed on, so
    // that a datagram either yields all its frames or none.
    for (std::size_t at = 0; at < size;) {
        const std::size_t left = size - at;
        if (left < kHeaderSize) return FaultReport{Fault::TrailingBytes, at, 0, left};
        const std::uint16_t length = ReadLe16(data + at);
        if (length == 0) return FaultReport{Fault::ZeroLength, at, 0, kHeaderSize};
        if (kHeaderSize + length > left) return FaultReport{Fault::LengthPastEnd, at, length, left};
        at += kHeaderSize + length;
    }
    for (std::size_t at = 0; at < size;) {
        const std::uint16_t length = ReadLe16(data + at);
        sink.OnFrame(Frame{ReadLe16(data + at + 2), data + at + kHeaderSize, length});
        at += kHeaderSize + length;
    }
    return FaultReport{};
}

bool StreamFramer::Feed(const std::uint8_t* data, std::size_t size, FrameSink& sink) {
    if (fault_) return false;
    fed_ += size;
    if (!split_.empty()) {
        if (!GatherSplitFrame(data, size, sink)) return false;
        if (!split_.empty()) return true;
    }
    while (size > 0) {
        if (size < kHeaderSize) {
            split_.assign(data, data + size);
            return true;
        }
        const std::uint16_t length = ReadLe16(data);
        if (length == 0) return StopAt(frameStart_, kHeaderSize);
        const std::size_t frameSize = kHeaderSize + length;
        if (size < frameSize) {
            split_.reserve(frameSize);
            split_.assign(data, data + size);
            return true;
        }
        sink.OnFrame(Frame{ReadLe16(data + 2), data + kHeaderSize, length});
        data += frameSize;
        size -= frameSize;
        frameStart_ += frameSize;
    }
    return true;
}

bool StreamFramer::GatherSplitFrame(const std::uint8_t*& data, std::size_t& size, FrameSink& sink) {
    const auto take = [&](std::size_t wanted) {
        const std::size_t n = std::min(wanted, size);
        split_.insert(split_.end(), data, data + n);
        data += n;
        size -= n;
    };
    if (split_.size() < kHeaderSize) {
        take(kHeaderSize - split_.size());
        if (split_.size() < kHeaderSize) return true;
        if (ReadLe16(split_.data()) == 0) return StopAt(frameStart_, kHeaderSize);
    }
    const std::uint16_t length = ReadLe16(split_.data());
    const std::size_t frameSize = kHeaderSize + length;
    split_.reserve(frameSize);
    take(frameSize - split_.size());
    if (split_.size() == frameSize) {
        sink.OnFrame(Frame{ReadLe16(split_.data() + 2), split_.data() + kHeaderSize, length});
        frameStart_ += frameSize;
        split_.clear();
    }
    return true;
}

bool StreamFramer::StopAt(std::uint64_t offset, std::size_t present) {
    fault_ = FaultReport{Fault::ZeroLength, offset, 0, present};
    // Nothing more is parsed on this stream: give the gathering room back.
    std::vector<std::uint8_t>().swap(split_);
    return false;
}

FaultReport StreamFramer::Finish() {
    if (fault_ || split_.empty()) return fault_;
    fault_ = FaultReport{Fault::EndedInsideFrame, frameStart_,
                         split_.size() >= kHeaderSize ? ReadLe16(split_.data()) : std::uint16_t{0},
                         split_.size()};
    std::vector<std::uint8_t>().swap(split_);
    return fault_;
}

}  // namespace tamsel::xcpeth

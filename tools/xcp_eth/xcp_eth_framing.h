// XCP on Ethernet framing: every XCP packet travels behind a 4-byte header,
// LEN (the packet's length without the header) then CTR (a counter that the
// master and the slave each keep for what they send), both little-endian u16.
// A UDP datagram holds one or more whole frames; a TCP stream is a plain
// sequence of them, split anywhere. Pure byte work: no sockets, no library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamsel::xcpeth {

inline constexpr std::size_t kHeaderSize = 4;
// The largest frame: a header and a packet of 65535 bytes.
inline constexpr std::size_t kMaxFrameSize = kHeaderSize + 65535;

struct Frame {
    std::uint16_t counter = 0;
    const std::uint8_t* packet = nullptr;  // the XCP packet, without the header
    std::uint16_t length = 0;              // at least 1
};

enum class Fault : std::uint8_t {
    None,
    EmptyDatagram,      // a datagram without a single byte
    ZeroLength,         // a header with LEN 0
    LengthPastEnd,      // LEN runs past the end of the datagram
    TrailingBytes,      // 1 to 3 bytes after the last frame: too few for a header
    EndedInsideFrame,   // a stream ended part-way through a header or a packet
};

struct FaultReport {
    Fault fault = Fault::None;
    std::uint64_t offset = 0;  // where the frame in question starts, in the datagram or the stream
    std::uint16_t length = 0;  // its LEN, when its header was whole
    std::size_t present = 0;   // bytes of that frame present, header included
    explicit operator bool() const { return fault != Fault::None; }
};

// Where the frames go: the tap logs them, the simulator answers them.
class FrameSink {
public:
    virtual void OnFrame(const Frame& frame) = 0;

protected:
    ~FrameSink() = default;
};

std::uint16_t ReadLe16(const std::uint8_t* bytes);
// Appends one frame, header and packet, to out.
void AppendFrame(std::vector<std::uint8_t>& out, std::uint16_t counter, const std::uint8_t* packet,
                 std::uint16_t length);

// Checks a whole datagram; hands its frames to sink, in order, only when every
// byte of it parses. A datagram with a fault yields no frame at all.
FaultReport SplitDatagram(const std::uint8_t* data, std::size_t size, FrameSink& sink);

// One direction of a TCP connection. Frames that lie whole within the bytes
// fed are handed on in place; only a frame split across feeds is gathered,
// so the memory held is at most one frame.
class StreamFramer {
public:
    // Hands on every frame completed by these bytes. After a fault (LEN 0)
    // the framer stops: it returns false now and for every later feed.
    bool Feed(const std::uint8_t* data, std::size_t size, FrameSink& sink);
    // At the end of the stream: a frame left incomplete is a fault.
    FaultReport Finish();
    const FaultReport& Stopped() const { return fault_; }
    std::uint64_t BytesFed() const { return fed_; }

private:
    bool GatherSplitFrame(const std::uint8_t*& data, std::size_t& size, FrameSink& sink);
    bool StopAt(std::uint64_t offset, std::size_t present);

    std::vector<std::uint8_t> split_;  // the start of a frame whose end has not come yet
    std::uint64_t frameStart_ = 0;     // stream offset of the frame being read
    std::uint64_t fed_ = 0;
    FaultReport fault_;
};

}  // namespace tamsel::xcpeth

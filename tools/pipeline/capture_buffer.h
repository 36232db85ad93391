// The monitor's own buffer between the thread that drains the ring and the
// thread that writes: a chain of fixed blocks, reused in turn, with one
// writer (the drain) and one reader (the output). Entries are laid down one
// behind the other, each an 8-byte header and the payload bytes taken.
//
// Everything is reserved when the buffer is made: storing an entry never
// allocates and never waits. The drain publishes what it stored whenever the
// ring runs empty, and at least every few dozen entries, so the output sees
// records at once while the two threads do not trade a cache line per entry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tamsel::tools {

struct EntryHeader {
    std::uint32_t timestamp = 0;  // as GetXcpCommand reported it
    std::uint16_t length = 0;     // the record's full payload length; 0 for a marker
    std::uint8_t type = 0;
    std::uint8_t marker = 0;      // kOverflowMarker, kRestartMarker, or 0 for a record
};
// Records were lost from `timestamp` on (the library's marker).
constexpr std::uint8_t kOverflowMarker = 1;
// The drain switched capture on anew at tick `timestamp`: the library's
// timestamps count from there on. No entry of the ring.
constexpr std::uint8_t kRestartMarker = 2;
static_assert(sizeof(EntryHeader) == 8, "entries start with 8 bytes");

struct Entry {
    EntryHeader header;
    const std::uint8_t* payload = nullptr;
    std::size_t stored = 0;  // payload bytes taken: length, or less for records over kMaxStored
};

class CaptureBuffer {
public:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMinimumBytes = 2 * kBlockBytes;
    // What the drain offers GetXcpCommand: the largest size it takes.
    static constexpr std::uint16_t kTakeSize = 65535;
    static constexpr std::size_t kMaxStored = kTakeSize - 7;
    static constexpr std::size_t kMaxEntryBytes = sizeof(EntryHeader) + kMaxStored;
    static_assert(kMaxEntryBytes <= kBlockBytes, "a block holds the largest entry");
    static constexpr std::size_t kPrefetchAhead = 512;

    // About `bytes` of room, in whole blocks (at least two). Throws
    // std::bad_alloc when the memory cannot be had.
    explicit CaptureBuffer(std::size_t bytes);
    ~CaptureBuffer();
    CaptureBuffer(const CaptureBuffer&) = delete;
    CaptureBuffer& operator=(const CaptureBuffer&) = delete;

    std::size_t Capacity() const { return blockCount_ * kBlockBytes; }
    // Bytes of entries written and not yet read; from any thread, approximate.
    std::uint64_t BytesInUse() const;

    // Drain thread. Stores an entry, its header and the payload bytes taken,
    // and returns true; or returns false when the buffer is full and stores
    // nothing.
    bool Store(const EntryHeader& header, const std::uint8_t* payload);
    // Makes what was stored visible to the output thread.
    void Publish();
    // Asks for cache lines a few entries ahead of the next one: they come
    // from memory (the buffer is larger than the caches) while the drain
    // takes the records in between.
    void PrefetchNext() const {
        const std::uint8_t* ahead = BlockBase(writeBlock_) + writeOffset_ + kPrefetchAhead;
        __builtin_prefetch(ahead, 1);
        __builtin_prefetch(ahead + 64, 1);
    }

    // Output thread. The oldest entry not yet read; false when the drain has
    // published nothing newer. The entry stays valid until Pop().
    bool Peek(Entry* entry);
    void Pop();

private:
    struct alignas(64) BlockState {
        std::atomic<std::uint32_t> filled{0};  // bytes of whole entries in the block
        std::atomic<bool> sealed{false};       // the drain moved on: `filled` is final
    };
    static std::size_t Stored(const EntryHeader& header);
    std::uint8_t* BlockBase(std::uint64_t block) const { return memory_ + (block % blockCount_) * kBlockBytes; }
    BlockState& StateOf(std::uint64_t block) { return states_[block % blockCount_]; }

    std::size_t blockCount_;
    std::uint8_t* memory_ = nullptr;
    std::unique_ptr<BlockState[]> states_;

    // Drain side.
    alignas(64) std::uint64_t writeBlock_ = 0;  // blocks are numbered in the order they are written
    std::uint32_t writeOffset_ = 0;
    std::uint32_t publishedOffset_ = 0;
    std::uint64_t bytesStored_ = 0;
    std::atomic<std::uint64_t> bytesWritten_{0};  // bytesStored_ as last published

    // Output side.
    alignas(64) std::uint64_t readBlock_ = 0;
    std::uint32_t readOffset_ = 0;
    std::uint32_t readLimit_ = 0;  // `filled` as last seen
    std::atomic<std::uint64_t> bytesRead_{0};
    // Blocks below this number are free for the drain again.
    alignas(64) std::atomic<std::uint64_t> released_{0};
};

}  // namespace tamsel::tools

#include "pipeline/capture_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "os/os.h"

namespace tamsel::tools {

CaptureBuffer::CaptureBuffer(std::size_t bytes)
    : blockCount_(std::max<std::size_t>(2, bytes / kBlockBytes)), states_(new BlockState[blockCount_]) {
    // Every page touched now, so that the drain never waits for one the first
    // time it writes there.
    memory_ = static_cast<std::uint8_t*>(os::ReserveMemory(Capacity()));
    if (memory_ == nullptr) throw std::bad_alloc();
}

CaptureBuffer::~CaptureBuffer() { os::ReleaseMemory(memory_, Capacity()); }

std::uint64_t CaptureBuffer::BytesInUse() const {
    const std::uint64_t read = bytesRead_.load(std::memory_order_relaxed);
    const std::uint64_t written = bytesWritten_.load(std::memory_order_relaxed);
    return written > read ? written - read : 0;
}

std::size_t CaptureBuffer::Stored(const EntryHeader& header) {
    return header.marker ? 0 : std::min<std::size_t>(header.length, kMaxStored);
}

bool CaptureBuffer::Store(const EntryHeader& header, const std::uint8_t* payload) {
    const std::size_t stored = Stored(header);
    const std::size_t bytes = sizeof header + stored;
    if (writeOffset_ + bytes > kBlockBytes) {
        // On to the next block in turn, once the output has read it to its end.
        if (writeBlock_ + 1 - released_.load(std::memory_order_acquire) >= blockCount_) return false;
        Publish();
        StateOf(writeBlock_).sealed.store(true, std::memory_order_release);
        ++writeBlock_;
        writeOffset_ = 0;
        publishedOffset_ = 0;
    }
    std::uint8_t* at = BlockBase(writeBlock_) + writeOffset_;
    std::memcpy(at, &header, sizeof header);
    if (stored > 0) std::memcpy(at + sizeof header, payload, stored);
    writeOffset_ += static_cast<std::uint32_t>(bytes);
    bytesStored_ += bytes;
    return true;
}

void CaptureBuffer::Publish() {
    if (publishedOffset_ == writeOffset_) return;
    StateOf(writeBlock_).filled.store(writeOffset_, std::memory_order_release);
    publishedOffset_ = writeOffset_;
    bytesWritten_.store(bytesStored_, std::memory_order_relaxed);
}

bool CaptureBuffer::Peek(Entry* entry) {
    while (readOffset_ == readLimit_) {
        BlockState& state = StateOf(readBlock_);
        // `sealed` first: once it is seen, `filled` holds the block's last entry.
        const bool sealed = state.sealed.load(std::memory_order_acquire);
        readLimit_ = state.filled.load(std::memory_order_acquire);
        if (readOffset_ < readLimit_) break;
        if (!sealed) return false;
        // Read to its end: hand the block back to the drain.
        state.filled.store(0, std::memory_order_relaxed);
        state.sealed.store(false, std::memory_order_relaxed);
        ++readBlock_;
        readOffset_ = 0;
        readLimit_ = 0;
        released_.store(readBlock_, std::memory_order_release);
    }
    const std::uint8_t* at = BlockBase(readBlock_) + readOffset_;
    std::memcpy(&entry->header, at, sizeof entry->header);
    entry->payload = at + sizeof entry->header;
    entry->stored = Stored(entry->header);
    return true;
}

void CaptureBuffer::Pop() {
    EntryHeader header;
    std::memcpy(&header, BlockBase(readBlock_) + readOffset_, sizeof header);
    const std::size_t bytes = sizeof header + Stored(header);
    readOffset_ += static_cast<std::uint32_t>(bytes);
    bytesRead_.store(bytesRead_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

}  // namespace tamsel::tools

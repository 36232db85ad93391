#include "tap/logging_queue.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace tamsel::tap {
namespace {

// Each entry: its header, then its bytes, padded so that the next header
// starts on four bytes. An entry never wraps: one that would not fit before
// the ring's end goes to its start, behind a Skip header.
struct EntryHeader {
    std::uint16_t length;
    std::uint8_t kind;
    std::uint8_t type;
};
static_assert(sizeof(EntryHeader) == 4);
constexpr std::size_t kHeaderBytes = sizeof(EntryHeader);

constexpr std::size_t EntryBytes(std::size_t length) { return kHeaderBytes + ((length + 3) & ~std::size_t{3}); }

// Room for two of the largest records at least.
std::size_t RingBytes(std::size_t asked) {
    const std::size_t least = std::max(asked, 2 * EntryBytes(65535));
    std::size_t size = 1;
    while (size < least) size *= 2;
    return size;
}

}  // namespace

LoggingQueue::LoggingQueue(CaptureSink& library, std::string notePrefix, std::chrono::microseconds pollWindow,
                           std::size_t capacityBytes, Clock clock)
    : library_(library),
      notePrefix_(std::move(notePrefix)),
      pollWindow_(pollWindow),
      capacity_(RingBytes(capacityBytes)),
      clock_(clock),
      // Pages are taken only as records come.
      ring_(new std::uint8_t[capacity_]),
      thread_([this] { Run(); }) {}

LoggingQueue::~LoggingQueue() { Finish(std::chrono::milliseconds(0)); }

std::string LoggingQueue::LostNote(const std::string& prefix, std::uint64_t count) {
    return fmt::format("{}{} {} not logged: the logging queue was full", prefix, count,
                       count == 1 ? "record" : "records");
}

bool LoggingQueue::Packet(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) {
    return Push(Kind::Packet, type, bytes, length);
}

bool LoggingQueue::Comment(const std::string& text) {
    return Push(Kind::Comment, 0, text.data(), std::min<std::size_t>(text.size(), 65535));
}

bool LoggingQueue::Push(Kind kind, std::uint8_t type, const void* bytes, std::size_t length) {
    if (finished_) return false;
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    // The note of what was lost goes in only together with the record after
    // it: that record is where the loss shows.
    if (lostSinceNote_ > 0) {
        std::uint64_t end = tail;
        if (Place(Kind::Lost, 0, &lostSinceNote_, sizeof lostSinceNote_, end) &&
            Place(kind, type, bytes, length, end) && lostNotes_.Allow(clock_())) {
            lostSinceNote_ = 0;
            Publish(end);
            return true;
        }
    }
    std::uint64_t end = tail;
    if (!Place(kind, type, bytes, length, end)) {
        ++lostSinceNote_;
        notLogged_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Publish(end);
    return true;
}

bool LoggingQueue::Place(Kind kind, std::uint8_t type, const void* bytes, std::size_t length,
                         std::uint64_t& position) {
    const std::size_t need = EntryBytes(length);
    const std::size_t at = position & (capacity_ - 1);
    const std::size_t toEnd = capacity_ - at;
    const std::size_t total = toEnd < need ? toEnd + need : need;
    if (capacity_ - (position - headSeen_) < total) {
        headSeen_ = head_.load(std::memory_order_acquire);
        if (capacity_ - (position - headSeen_) < total) return false;
    }
    if (toEnd < need) {
        const EntryHeader skip{0, static_cast<std::uint8_t>(Kind::Skip), 0};
        std::memcpy(ring_.get() + at, &skip, kHeaderBytes);
        position += toEnd;
    }
    std::uint8_t* entry = ring_.get() + (position & (capacity_ - 1));
    const EntryHeader header{static_cast<std::uint16_t>(length), static_cast<std::uint8_t>(kind), type};
    std::memcpy(entry, &header, kHeaderBytes);
    if (length != 0) std::memcpy(entry + kHeaderBytes, bytes, length);
    position += need;
    return true;
}

void LoggingQueue::Publish(std::uint64_t end) {
    // Sequentially consistent, as the logging thread's note that it sleeps:
    // of the two, at least one sees the other (WaitForMore).
    tail_.store(end, std::memory_order_seq_cst);
    Wake();
}

void LoggingQueue::Wake() {
    if (!sleeping_.load(std::memory_order_seq_cst)) return;
    std::lock_guard<std::mutex> lock(sleepLock_);
    sleeping_.store(false, std::memory_order_relaxed);
    wakeUp_.notify_one();
}

void LoggingQueue::Finish(std::chrono::milliseconds grace) {
    if (finished_) return;
    finished_ = true;
    std::uint64_t end = tail_.load(std::memory_order_relaxed);
    if (lostSinceNote_ > 0 && Place(Kind::Lost, 0, &lostSinceNote_, sizeof lostSinceNote_, end)) {
        lostSinceNote_ = 0;
        Publish(end);
    }
    finishBy_ = std::chrono::steady_clock::now() + grace;
    finishing_.store(true, std::memory_order_seq_cst);
    Wake();
    thread_.join();
}

void LoggingQueue::Run() {
    std::uint64_t head = 0;
    while (true) {
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        if (head != tail) {
            if (finishing_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() >= finishBy_) {
                notLogged_.fetch_add(CountLeft(head, tail), std::memory_order_relaxed);
                head_.store(tail, std::memory_order_release);
                return;
            }
            head = Take(head);
            head_.store(head, std::memory_order_release);
            continue;
        }
        // Whatever was queued before Finish is seen once finishing is.
        if (finishing_.load(std::memory_order_acquire)) {
            if (tail_.load(std::memory_order_acquire) == head) return;
            continue;
        }
        WaitForMore(head);
    }
}

// Records come in bursts: the next is looked for a while before the thread
// sleeps, so that a stream of records costs the forwarding thread no wake-up.
void LoggingQueue::WaitForMore(std::uint64_t head) {
    const auto pollUntil = std::chrono::steady_clock::now() + pollWindow_;
    while (std::chrono::steady_clock::now() < pollUntil) {
        if (tail_.load(std::memory_order_acquire) != head || finishing_.load(std::memory_order_acquire)) return;
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(sleepLock_);
    sleeping_.store(true, std::memory_order_seq_cst);
    if (tail_.load(std::memory_order_seq_cst) != head || finishing_.load(std::memory_order_seq_cst)) {
        sleeping_.store(false, std::memory_order_relaxed);
        return;
    }
    wakeUp_.wait(lock, [&] { return !sleeping_.load(std::memory_order_relaxed); });
}

std::uint64_t LoggingQueue::Take(std::uint64_t head) {
    const std::size_t at = head & (capacity_ - 1);
    EntryHeader header;
    std::memcpy(&header, ring_.get() + at, kHeaderBytes);
    const std::uint8_t* bytes = ring_.get() + at + kHeaderBytes;
    bool kept = true;
    switch (static_cast<Kind>(header.kind)) {
        case Kind::Skip:
            return head + (capacity_ - at);
        case Kind::Packet:
            kept = library_.Packet(bytes, header.length, header.type);
            break;
        case Kind::Comment:
            kept = library_.Comment(std::string(reinterpret_cast<const char*>(bytes), header.length));
            break;
        case Kind::Lost: {
            std::uint64_t count = 0;
            std::memcpy(&count, bytes, sizeof count);
            kept = library_.Comment(LostNote(notePrefix_, count));
            break;
        }
    }
    if (!kept) refused_.fetch_add(1, std::memory_order_relaxed);
    return head + EntryBytes(header.length);
}

std::uint64_t LoggingQueue::CountLeft(std::uint64_t head, std::uint64_t tail) const {
    std::uint64_t records = 0;
    while (head != tail) {
        const std::size_t at = head & (capacity_ - 1);
        EntryHeader header;
        std::memcpy(&header, ring_.get() + at, kHeaderBytes);
        const auto kind = static_cast<Kind>(header.kind);
        if (kind == Kind::Skip) {
            head += capacity_ - at;
            continue;
        }
        if (kind == Kind::Packet || kind == Kind::Comment) ++records;
        head += EntryBytes(header.length);
    }
    return records;
}

}  // namespace tamsel::tap

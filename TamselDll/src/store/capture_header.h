// The byte layout of the shared capture area: a 24-byte header followed by the
// ring. Every process that loads any build of the library reads and writes this
// memory, so the layout is pinned below and must never change.
//
// Access rules: the option bytes are read and written without the area lock, each
// as one indivisible byte; the counters and the overflow flag are changed only
// under the lock, but are still accessed as indivisible values so that a reader
// outside the lock (the empty-ring check, a certain refusal) sees a whole value.
// The session generation is changed by one indivisible add, with or without the
// lock. The helpers at the bottom are the only way the store touches these fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tamsel::store {

inline constexpr std::uint32_t AreaSize = 262144;
inline constexpr std::uint32_t HeaderSize = 24;
inline constexpr std::uint32_t RingCapacity = AreaSize - HeaderSize;  // 262120

struct CaptureHeader {
    std::uint8_t enabled;          // nonzero: capture is on
    std::uint8_t captureCommands;  // nonzero: keep command and response traffic
    std::uint8_t captureDaq;       // nonzero: keep DAQ traffic sent by the slave
    std::uint8_t captureStim;      // nonzero: keep STIM traffic sent by the master
    std::int32_t recordCount;      // records and overflow markers waiting in the ring
    std::int32_t readPos;          // ring offset of the next byte to take, below capacity
    std::int32_t writePos;         // ring offset of the next byte to append, below capacity
    std::int32_t freeBytes;        // ring bytes not taken by waiting records
    std::uint8_t overflowed;       // nonzero while a run of refused records lasts
    std::uint8_t reserved;         // zero
    // Counts the capture sessions: one more each time capture is switched on
    // afresh or the ring is cleared, by any process, wrapping at 2^16. What a
    // process noted for the ring in one session (a record it lost without the
    // lock) does not carry over to the next. An area made by a build that knew
    // nothing of it holds 0 here and only ever sees it changed by newer ones.
    std::uint16_t sessionGeneration;
};

static_assert(sizeof(CaptureHeader) == HeaderSize, "the header is 24 bytes");
static_assert(offsetof(CaptureHeader, enabled) == 0, "layout");
static_assert(offsetof(CaptureHeader, captureCommands) == 1, "layout");
static_assert(offsetof(CaptureHeader, captureDaq) == 2, "layout");
static_assert(offsetof(CaptureHeader, captureStim) == 3, "layout");
static_assert(offsetof(CaptureHeader, recordCount) == 4, "layout");
static_assert(offsetof(CaptureHeader, readPos) == 8, "layout");
static_assert(offsetof(CaptureHeader, writePos) == 12, "layout");
static_assert(offsetof(CaptureHeader, freeBytes) == 16, "layout");
static_assert(offsetof(CaptureHeader, overflowed) == 20, "layout");
static_assert(offsetof(CaptureHeader, reserved) == 21, "layout");
static_assert(offsetof(CaptureHeader, sessionGeneration) == 22, "layout");
static_assert(sizeof(CaptureHeader::sessionGeneration) == 2, "layout");
static_assert(RingCapacity == 0x3FFE8, "ring capacity");
// 32- and 64-bit processes share one area: the header holds fixed-width fields
// only, no padding (every byte is some field's) and no pointer- or long-sized
// member, and its alignment is the same in both.
static_assert(std::has_unique_object_representations_v<CaptureHeader>, "no padding in the header");
static_assert(alignof(CaptureHeader) == 4, "the same alignment on every architecture");

// Initial options as one little-endian 32-bit word: enabled 0, commands 1, DAQ 0, STIM 0.
inline constexpr std::uint32_t InitialOptionWord = 256;

// Relaxed indivisible access, where the area lock gives all the ordering needed.
template <typename T>
inline T LoadShared(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <typename T>
inline void StoreShared(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}
// Stores `value` and returns what the field held, in one indivisible step.
template <typename T>
inline T ExchangeShared(T& field, T value) {
    return __atomic_exchange_n(&field, value, __ATOMIC_ACQ_REL);
}
// Publishing a change under the lock: the store is ordered behind every access
// before it (the ring bytes, earlier counters), so that a holder killed part-way
// and a reader without the lock both see the changes in program order. On x86
// these are plain moves; only the compiler is held back.
template <typename T>
inline void PublishShared(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}
template <typename T>
inline T AcquireShared(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

// A new capture session begins: one indivisible add, seen by every process.
inline void BeginSession(CaptureHeader& header) {
    __atomic_fetch_add(&header.sessionGeneration, std::uint16_t{1}, __ATOMIC_ACQ_REL);
}

// The four option bytes written together, as one 32-bit store, so that no process
// sees a mix of old and new options.
inline void StoreOptionWord(CaptureHeader& header, std::uint32_t littleEndianWord) {
    using Word [[gnu::may_alias]] = std::uint32_t;
    static_assert(alignof(CaptureHeader) >= alignof(Word), "options are word-aligned");
    __atomic_store_n(reinterpret_cast<Word*>(&header.enabled), littleEndianWord, __ATOMIC_RELAXED);
}

}  // namespace tamsel::store

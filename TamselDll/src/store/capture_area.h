// One process's hold on the shared capture area and the area lock.
//
// The Attachment is filled once by AttachArea, at load, before any exported call
// can run, and is read-only afterwards except for captureStartTick.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "store/capture_header.h"
#include "store/record_stream.h"

namespace tamsel::store {

inline constexpr std::uint32_t LockTimeoutMs = 500;

struct Attachment {
    platform::Handle mutex;        // area lock; null when it could not be had
    platform::Handle mapping;      // the named shared memory
    void* view;                    // the whole area, mapped
    CaptureHeader* header;         // == view; null unless attached
    std::uint8_t* ring;            // view + HeaderSize
    std::uint32_t capacity;        // RingCapacity
    std::uint32_t captureStartTick;  // this process's last switch-on; 0 until then
};

// The process's only attachment.
extern Attachment gAttachment;

// AttachArea and DetachArea are declared with the platform's load hooks.

// Acquired, or failed after at most LockTimeoutMs. After a dead holder the ring
// is checked and emptied if it is not whole. Fails when not attached or when the
// lock could not be had at attach.
bool LockArea();
void UnlockArea();

// The initial state: options 0,1,0,0, empty ring. Caller holds the lock or owns
// the area exclusively.
void ResetArea();

// The attachment's ring, for the record stream.
inline Ring AttachedRing() { return Ring{gAttachment.header, gAttachment.ring, gAttachment.capacity}; }

}  // namespace tamsel::store

// The five exported calls: each a straight walk through filter, lock, record
// stream and unlock. Bad arguments get an outcome of their own and lose nothing.
#include <cstring>

#include "api/traffic_filter.h"
#include "platform/platform.h"
#include "store/capture_area.h"
#include "tamsel.h"

using namespace tamsel;
using store::gAttachment;
using store::ExchangeShared;
using store::LoadShared;
using store::StoreShared;

namespace {

constexpr std::uint8_t True = 1;
constexpr std::uint8_t False = 0;

std::uint8_t Append(std::uint8_t type, const std::uint8_t* bytes, std::uint16_t length) {
    switch (store::LockAreaForAppend(length)) {
        case store::AppendLock::Acquired:
            break;
        case store::AppendLock::CertainlyRefused:
            return False;
        case store::AppendLock::NotAcquired:
            // Lost as a refused record is, and shown as one: by a marker, which
            // this process's next append that gets the lock puts in the ring.
            store::NoteLossWithoutLock();
            return False;
    }
    store::ShowLossWithoutLock();
    const store::AppendResult result =
        store::AppendRecord(store::AttachedRing(), platform::TickCount, type, bytes, length);
    store::UnlockArea();
    return result == store::AppendResult::Appended ? True : False;
}

bool CaptureIsOn(const store::CaptureHeader* header) {
    return header && LoadShared(header->enabled) != 0;
}

}  // namespace

extern "C" {

TAMSEL_API std::uint8_t TAMSEL_CALL CaptureOptions(std::uint8_t enable, std::uint8_t commands,
                                                   std::uint8_t daq, std::uint8_t stim) {
    store::CaptureHeader* header = gAttachment.header;
    if (!header) return False;
    // Read before capture is on, so that no record is stamped before the start.
    const std::uint32_t now = enable != 0 ? platform::TickCount() : 0;
    StoreShared(header->captureCommands, commands);
    StoreShared(header->captureDaq, daq);
    // One exchange: of callers that switch capture on at once, exactly one finds
    // it off, and only that one learns that it started capture.
    const bool started = ExchangeShared(header->enabled, enable) == 0 && enable != 0;
    if (started) {
        StoreShared(gAttachment.captureStartTick, now);
        store::BeginSession(*header);
    }
    StoreShared(header->captureStim, stim);
    return started ? True : False;
}

TAMSEL_API void TAMSEL_CALL ClearBuffer(void) {
    if (!store::LockArea()) return;
    // A session of its own: what any process lost without the lock was lost
    // before the clear, like everything the clear drops.
    store::ResetArea();
    store::UnlockArea();
}

TAMSEL_API std::uint8_t TAMSEL_CALL AddXcpCommand(const std::uint8_t* packet, std::uint16_t length,
                                                  std::uint8_t type) {
    // A record of length 0 would read as an overflow marker, so it is never logged.
    if (!packet || length == 0) return True;
    const store::CaptureHeader* header = gAttachment.header;
    if (!CaptureIsOn(header)) return True;
    if (!api::PassesFilter(*header, type, packet)) return True;
    return Append(type, packet, length);
}

TAMSEL_API std::uint8_t TAMSEL_CALL AddComment(const char* text) {
    if (!text || !CaptureIsOn(gAttachment.header)) return True;
    // Never reads beyond what is carried: at most 80 characters, then the zero.
    std::uint8_t carried[TAMSEL_MAX_COMMENT_CHARS + 1];
    const std::size_t chars = strnlen(text, TAMSEL_MAX_COMMENT_CHARS);
    std::memcpy(carried, text, chars);
    carried[chars] = 0;
    return Append(Comment, carried, static_cast<std::uint16_t>(chars + 1));
}

TAMSEL_API std::int32_t TAMSEL_CALL GetXcpCommand(std::uint16_t size, std::uint8_t* payload,
                                                  std::uint16_t* length, std::uint8_t* type,
                                                  std::uint32_t* timestamp) {
    if (!length || !type || !timestamp) return TAMSEL_NOTHING_TAKEN;
    const store::CaptureHeader* header = gAttachment.header;
    if (!header) return TAMSEL_NOTHING_TAKEN;
    // An empty ring is answered without the lock: the count is read whole, and
    // "empty" is what the locked path would have said at this very moment.
    if (LoadShared(header->recordCount) == 0) {
        *length = 0;
        return TAMSEL_NOTHING_TAKEN;
    }
    if (!store::LockAreaToTake()) return TAMSEL_NOTHING_TAKEN;

    const std::uint32_t room =
        payload && size > TAMSEL_RECORD_OVERHEAD ? size - TAMSEL_RECORD_OVERHEAD : 0u;
    const std::int32_t waiting = LoadShared(header->recordCount);
    std::uint32_t tick = 0;
    const store::TakeResult result =
        store::TakeRecord(store::AttachedRing(), room, payload, length, type, &tick);
    store::UnlockArea();

    if (result == store::TakeResult::Empty) return TAMSEL_NOTHING_TAKEN;
    *timestamp = tick - LoadShared(gAttachment.captureStartTick);
    return result == store::TakeResult::Marker ? TAMSEL_OVERFLOW_MARKER : waiting;
}

}  // extern "C"

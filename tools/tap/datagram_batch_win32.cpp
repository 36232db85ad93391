// Windows has no recvmmsg or sendmmsg: each datagram is its own call.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fmt/format.h>

#include "tap/datagram_batch.h"

namespace tamsel::tap {
namespace {

// A socket that stays full this long drops the datagram instead of holding
// every session back.
constexpr int kFullSocketWaitMs = 100;

static_assert(DatagramBatch::kAddressBytes >= sizeof(sockaddr_storage), "any address fits");

bool WaitWritable(SOCKET socket) {
    WSAPOLLFD waiting{socket, POLLWRNORM, 0};
    return WSAPoll(&waiting, 1, kFullSocketWaitMs) > 0;
}

// An ICMP refusal of something sent earlier: WSAECONNRESET on a datagram socket.
bool IsRefusal(int code) { return code == WSAECONNRESET || code == WSAECONNREFUSED; }

}  // namespace

struct DatagramBatch::SystemState {};

DatagramBatch::DatagramBatch()
    : bytes_(new std::uint8_t[static_cast<std::size_t>(kSlots) * kSlotBytes]), system_(new SystemState) {}

DatagramBatch::~DatagramBatch() = default;

int DatagramBatch::Receive(NativeSocket socket) {
    count_ = 0;
    failure_ = ReceiveFailure::None;
    while (count_ < kSlots) {
        const auto slot = static_cast<std::size_t>(count_);
        int length = static_cast<int>(kAddressBytes);
        const int n = recvfrom(socket, reinterpret_cast<char*>(bytes_.get() + slot * kSlotBytes),
                               static_cast<int>(kSlotBytes), 0, reinterpret_cast<sockaddr*>(sources_[slot].data()),
                               &length);
        if (n < 0) {
            const int code = WSAGetLastError();
            // What came before the failure is taken; the failure waits for the next call.
            if (count_ > 0 && code != WSAEWOULDBLOCK) break;
            if (code == WSAEWOULDBLOCK) {
                failure_ = ReceiveFailure::NothingThere;
            } else if (IsRefusal(code)) {
                failure_ = ReceiveFailure::Refused;
            } else if (code == WSAENOBUFS) {
                failure_ = ReceiveFailure::NoRoom;
            } else {
                failure_ = ReceiveFailure::Other;
                failureText_ = fmt::format("socket error {}", code);
            }
            break;
        }
        sizes_[slot] = static_cast<std::size_t>(n);
        sourceLengths_[slot] = static_cast<std::size_t>(length);
        ++count_;
    }
    return count_ > 0 || failure_ == ReceiveFailure::None ? count_ : -1;
}

int DatagramBatch::Send(NativeSocket socket, int first, int last, const void* to, std::size_t toLength,
                        const std::function<void()>& onRefused) {
    int lost = 0;
    bool refusedOnce = false;
    for (int i = first; i < last;) {
        const auto slot = static_cast<std::size_t>(i);
        const char* data = reinterpret_cast<const char*>(bytes_.get() + slot * kSlotBytes);
        const int size = static_cast<int>(sizes_[slot]);
        const int n = to != nullptr ? sendto(socket, data, size, 0, static_cast<const sockaddr*>(to),
                                             static_cast<int>(toLength))
                                    : send(socket, data, size, 0);
        if (n >= 0) {
            ++i;
            continue;
        }
        const int code = WSAGetLastError();
        if ((code == WSAEWOULDBLOCK || code == WSAENOBUFS) && WaitWritable(socket)) continue;
        if (IsRefusal(code) && !refusedOnce) {
            // The refusal of an earlier datagram, reported instead of sending
            // this one: say so, and send it again.
            refusedOnce = true;
            onRefused();
            continue;
        }
        // This one cannot go; the next may.
        ++i;
        ++lost;
    }
    return lost;
}

}  // namespace tamsel::tap

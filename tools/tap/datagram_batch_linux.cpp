#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tap/datagram_batch.h"

namespace tamsel::tap {
namespace {

// A socket that stays full this long drops the datagram instead of holding
// every session back.
constexpr int kFullSocketWaitMs = 100;

static_assert(DatagramBatch::kAddressBytes >= sizeof(sockaddr_storage), "any address fits");

bool WaitWritable(int fd) {
    pollfd waiting{fd, POLLOUT, 0};
    return ::poll(&waiting, 1, kFullSocketWaitMs) > 0;
}

}  // namespace

struct DatagramBatch::SystemState {
    std::array<mmsghdr, kSlots> received{};
    std::array<iovec, kSlots> receiveVectors{};
    std::array<mmsghdr, kSlots> sending{};
    std::array<iovec, kSlots> sendVectors{};
};

DatagramBatch::DatagramBatch()
    : bytes_(new std::uint8_t[static_cast<std::size_t>(kSlots) * kSlotBytes]), system_(new SystemState) {
    for (std::size_t i = 0; i < system_->received.size(); ++i) {
        system_->receiveVectors[i] = iovec{bytes_.get() + i * kSlotBytes, kSlotBytes};
    }
}

DatagramBatch::~DatagramBatch() = default;

int DatagramBatch::Receive(NativeSocket fd) {
    for (std::size_t i = 0; i < system_->received.size(); ++i) {
        msghdr& header = system_->received[i].msg_hdr;
        header = msghdr{};
        header.msg_name = sources_[i].data();
        header.msg_namelen = kAddressBytes;
        header.msg_iov = &system_->receiveVectors[i];
        header.msg_iovlen = 1;
    }
    const int result = ::recvmmsg(fd, system_->received.data(), kSlots, MSG_DONTWAIT, nullptr);
    count_ = result < 0 ? 0 : result;
    for (int i = 0; i < count_; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        sizes_[slot] = system_->received[slot].msg_len;
        sourceLengths_[slot] = system_->received[slot].msg_hdr.msg_namelen;
    }
    if (result >= 0) {
        failure_ = ReceiveFailure::None;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        failure_ = ReceiveFailure::NothingThere;
    } else if (errno == ECONNREFUSED) {
        failure_ = ReceiveFailure::Refused;
    } else if (errno == ENOBUFS || errno == ENOMEM) {
        failure_ = ReceiveFailure::NoRoom;
    } else {
        failure_ = ReceiveFailure::Other;
        failureText_ = std::strerror(errno);
    }
    return result;
}

int DatagramBatch::Send(NativeSocket fd, int first, int last, const void* to, std::size_t toLength,
                        const std::function<void()>& onRefused) {
    const int count = last - first;
    for (int i = 0; i < count; ++i) {
        const auto slot = static_cast<std::size_t>(first + i);
        const auto at = static_cast<std::size_t>(i);
        system_->sendVectors[at] = iovec{bytes_.get() + slot * kSlotBytes, sizes_[slot]};
        msghdr& header = system_->sending[at].msg_hdr;
        header = msghdr{};
        header.msg_name = const_cast<void*>(to);
        header.msg_namelen = to != nullptr ? static_cast<socklen_t>(toLength) : 0;
        header.msg_iov = &system_->sendVectors[at];
        header.msg_iovlen = 1;
    }
    int done = 0;  // sent, or given up
    int lost = 0;
    bool refusedOnce = false;
    while (done < count) {
        const int n = ::sendmmsg(fd, &system_->sending[static_cast<std::size_t>(done)],
                                 static_cast<unsigned>(count - done), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) && WaitWritable(fd)) continue;
        if (errno == ECONNREFUSED && !refusedOnce) {
            // The refusal of an earlier datagram, reported instead of sending
            // this one: say so, and send it again.
            refusedOnce = true;
            onRefused();
            continue;
        }
        // This one cannot go; the next may.
        ++done;
        ++lost;
    }
    return lost;
}

}  // namespace tamsel::tap

#include "tap/datagram_batch.h"

#include <poll.h>

#include <cerrno>

namespace tamsel::tap {
namespace {

// A socket that stays full this long drops the datagram instead of holding
// every session back.
constexpr int kFullSocketWaitMs = 100;

}  // namespace

DatagramBatch::DatagramBatch() : bytes_(new std::uint8_t[static_cast<std::size_t>(kSlots) * kSlotBytes]) {
    for (std::size_t i = 0; i < received_.size(); ++i) {
        receiveVectors_[i] = iovec{bytes_.get() + i * kSlotBytes, kSlotBytes};
    }
}

int DatagramBatch::Receive(int fd) {
    for (std::size_t i = 0; i < received_.size(); ++i) {
        msghdr& header = received_[i].msg_hdr;
        header = msghdr{};
        header.msg_name = &sources_[i];
        header.msg_namelen = sizeof sources_[i];
        header.msg_iov = &receiveVectors_[i];
        header.msg_iovlen = 1;
    }
    count_ = ::recvmmsg(fd, received_.data(), kSlots, MSG_DONTWAIT, nullptr);
    const int result = count_;
    if (count_ < 0) count_ = 0;
    return result;
}

int DatagramBatch::Send(int fd, int first, int last, const sockaddr* to, socklen_t toLength,
                        const std::function<void()>& onRefused) {
    const int count = last - first;
    for (int i = 0; i < count; ++i) {
        const auto slot = static_cast<std::size_t>(first + i);
        const auto at = static_cast<std::size_t>(i);
        sendVectors_[at] = iovec{bytes_.get() + slot * kSlotBytes, received_[slot].msg_len};
        msghdr& header = sending_[at].msg_hdr;
        header = msghdr{};
        header.msg_name = const_cast<sockaddr*>(to);
        header.msg_namelen = to != nullptr ? toLength : 0;
        header.msg_iov = &sendVectors_[at];
        header.msg_iovlen = 1;
    }
    int done = 0;  // sent, or given up
    int lost = 0;
    bool refusedOnce = false;
    while (done < count) {
        const int n = ::sendmmsg(fd, &sending_[static_cast<std::size_t>(done)], static_cast<unsigned>(count - done), 0);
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

bool DatagramBatch::WaitWritable(int fd) {
    pollfd waiting{fd, POLLOUT, 0};
    return ::poll(&waiting, 1, kFullSocketWaitMs) > 0;
}

}  // namespace tamsel::tap

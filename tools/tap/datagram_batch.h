// Datagrams taken from a socket, and handed on, several to a system call
// (recvmmsg, sendmmsg): on loopback a system call costs as much as the
// forwarding itself, so a burst of DAQ pays for one call, not one per packet.
// Asio has no batched receive or send; the sockets stay Asio's, these work on
// their descriptors once Asio says they are ready.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tamsel::tap {

class DatagramBatch {
public:
    static constexpr int kSlots = 32;
    static constexpr std::size_t kSlotBytes = 65536;  // any UDP payload fits

    DatagramBatch();
    // Takes what the socket holds now, up to kSlots datagrams, without
    // waiting. The count, or -1 with errno (EAGAIN: nothing there).
    int Receive(int fd);
    int Count() const { return count_; }
    const std::uint8_t* Data(int i) const { return bytes_.get() + static_cast<std::size_t>(i) * kSlotBytes; }
    std::size_t Size(int i) const { return received_[static_cast<std::size_t>(i)].msg_len; }
    // Where datagram i came from.
    const sockaddr* Source(int i) const { return reinterpret_cast<const sockaddr*>(&sources_[static_cast<std::size_t>(i)]); }
    socklen_t SourceLength(int i) const { return received_[static_cast<std::size_t>(i)].msg_hdr.msg_namelen; }

    // Sends datagrams [first, last) on fd, to `to` (null on a connected
    // socket), waiting a little while the socket is full. onRefused is called
    // once if the send meets an earlier ICMP refusal; the datagrams then go
    // out again. Returns how many could not be sent.
    int Send(int fd, int first, int last, const sockaddr* to, socklen_t toLength,
             const std::function<void()>& onRefused);

private:
    bool WaitWritable(int fd);

    // Pages are taken only as datagrams land in them.
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::array<mmsghdr, kSlots> received_{};
    std::array<iovec, kSlots> receiveVectors_{};
    std::array<sockaddr_storage, kSlots> sources_{};
    std::array<mmsghdr, kSlots> sending_{};
    std::array<iovec, kSlots> sendVectors_{};
    int count_ = 0;
};

}  // namespace tamsel::tap

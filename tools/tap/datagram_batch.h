// Datagrams taken from a socket, and handed on, several at a time. On Linux
// several to a system call (recvmmsg, sendmmsg): on loopback a system call
// costs as much as the forwarding itself, so a burst of DAQ pays for one
// call, not one per packet. Windows has no such calls: there it is a plain
// loop over the socket (datagram_batch_win32.cpp). Asio has no batched
// receive or send; the sockets stay Asio's, these work on their native
// handles once Asio says they are ready.
#pragma once

#include <asio/ip/udp.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tamsel::tap {

using NativeSocket = asio::ip::udp::socket::native_handle_type;

// Why a receive took nothing.
enum class ReceiveFailure {
    None,
    NothingThere,  // the socket is empty
    Refused,       // an ICMP refusal of something sent earlier
    NoRoom,        // the system ran short of buffers: says nothing about the next one
    Other,
};

class DatagramBatch {
public:
    static constexpr int kSlots = 32;
    static constexpr std::size_t kSlotBytes = 65536;  // any UDP payload fits
    static constexpr std::size_t kAddressBytes = 128;

    DatagramBatch();
    ~DatagramBatch();
    // Takes what the socket holds now, up to kSlots datagrams, without
    // waiting. The count, or -1: Failure() says why.
    int Receive(NativeSocket socket);
    ReceiveFailure Failure() const { return failure_; }
    const std::string& FailureText() const { return failureText_; }
    int Count() const { return count_; }
    const std::uint8_t* Data(int i) const { return bytes_.get() + static_cast<std::size_t>(i) * kSlotBytes; }
    std::size_t Size(int i) const { return sizes_[static_cast<std::size_t>(i)]; }
    // Where datagram i came from: a sockaddr of SourceLength(i) bytes.
    const void* Source(int i) const { return sources_[static_cast<std::size_t>(i)].data(); }
    std::size_t SourceLength(int i) const { return sourceLengths_[static_cast<std::size_t>(i)]; }

    // Sends datagrams [first, last) on the socket, to `to` (a sockaddr; null
    // on a connected socket), waiting a little while the socket is full.
    // onRefused is called once if the send meets an earlier ICMP refusal; the
    // datagrams then go out again. Returns how many could not be sent.
    int Send(NativeSocket socket, int first, int last, const void* to, std::size_t toLength,
             const std::function<void()>& onRefused);

private:
    struct SystemState;  // what the system's calls need, per system

    // Pages are taken only as datagrams land in them.
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::array<std::size_t, kSlots> sizes_{};
    std::array<std::array<std::uint8_t, kAddressBytes>, kSlots> sources_{};
    std::array<std::size_t, kSlots> sourceLengths_{};
    std::unique_ptr<SystemState> system_;
    int count_ = 0;
    ReceiveFailure failure_ = ReceiveFailure::None;
    std::string failureText_;
};

}  // namespace tamsel::tap

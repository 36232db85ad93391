// Wireshark's side of an extcap's pipes, for tests that stand in its place:
// the fifo it reads the capture from, and the interface toolbar's two
// control pipes, each opened the way Wireshark opens it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extcap/control_protocol.h"
#include "extcap/extcap_listing.h"

namespace tamsel::tools::test {

inline constexpr auto kPatience = std::chrono::seconds(30);

// The toolbar: it reads this extcap's pipe without waiting, and opens its
// own once the extcap reads it.
class ToolbarSide {
public:
    ToolbarSide(const std::string& toExtcap, const std::string& fromExtcap);
    ~ToolbarSide();
    bool Open() const { return from_ >= 0 && to_ >= 0; }
    bool Send(ToolbarControl control, const std::string& payload = "");
    void CloseToExtcap();
    // Reads until a message of `command` with `text` in its payload comes,
    // after those already found; false on time-out.
    bool WaitFor(ControlCommand command, const std::string& text);

private:
    int to_ = -1, from_ = -1;
    ControlMessageReader reader_;
    std::vector<ControlMessage> got_;
    std::size_t seen_ = 0;
};

// The capture fifo's reader: a thread that keeps what comes until the
// writer closes it, counting the packet blocks of the pcapng as they arrive.
class FifoReader {
public:
    explicit FifoReader(const std::string& path);
    ~FifoReader();
    // Waits until `count` packets have come; false on time-out.
    bool WaitForPackets(std::size_t count);
    // Waits until the first bytes (the file's header) have come.
    bool WaitForHeader();
    // Closes the read end at once, as a reader that goes away.
    void Close();
    // Everything that came, once the writer has closed the fifo; false on time-out.
    bool WaitForEnd(std::string* bytes);

private:
    void Run();
    int fd_ = -1;
    std::mutex mutex_;
    std::string bytes_;
    std::size_t packets_ = 0;
    std::size_t parsed_ = 0;  // bytes of whole blocks counted
    bool ended_ = false;
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

}  // namespace tamsel::tools::test

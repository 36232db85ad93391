// Wireshark's side of an extcap's pipes, for tests that stand in its place:
// the fifo it reads the capture from, and the interface toolbar's two
// control pipes, each made and opened the way Wireshark does it on the
// system (one source file per system): fifos on Linux, named pipes that
// Wireshark serves and the extcap connects to on Windows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extcap/control_protocol.h"
#include "extcap/extcap_listing.h"
#include "support/test_files.h"

namespace tamsel::tools::test {

inline constexpr auto kPatience = std::chrono::seconds(30);

// The path of a pipe called `name` for an extcap to be handed: on Linux a
// fifo made in `dir` now; on Windows a name among the named pipes, unique to
// this process, which the FifoReader or ToolbarSide given it makes.
std::string PipePath(const TempDir& dir, const std::string& name);

// The toolbar: it reads this extcap's pipe without waiting, and opens its
// own once the extcap reads it (on Windows: makes both and waits for the
// extcap to connect).
class ToolbarSide {
public:
    ToolbarSide(const std::string& toExtcap, const std::string& fromExtcap);
    ~ToolbarSide();
    bool Open() const { return open_; }
    bool Send(ToolbarControl control, const std::string& payload = "");
    void CloseToExtcap();
    // Reads until a message of `command` with `text` in its payload comes,
    // after those already found; false on time-out.
    bool WaitFor(ControlCommand command, const std::string& text);

private:
    struct Ends;  // the system's
    bool WriteToExtcap(const std::string& message);
    // Waits a little for bytes from the extcap: how many came, 0 for none yet.
    long ReadFromExtcap(char* bytes, std::size_t size);
    std::unique_ptr<Ends> ends_;
    bool open_ = false;
    ControlMessageReader reader_;
    std::vector<ControlMessage> got_;
    std::size_t seen_ = 0;
};

// The capture fifo's reader: a thread that keeps what comes until the
// writer closes it, counting the packet blocks of the pcapng as they arrive.
// Made before the extcap starts (on Windows it makes the named pipe).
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
    struct Ends;  // the system's
    void Run();
    // Keeps what came and counts the packet blocks among it.
    void Arrived(const char* bytes, std::size_t count);
    std::unique_ptr<Ends> ends_;
    std::mutex mutex_;
    std::string bytes_;
    std::size_t packets_ = 0;
    std::size_t parsed_ = 0;  // bytes of whole blocks counted
    bool ended_ = false;
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

}  // namespace tamsel::tools::test

// Wireshark's interface toolbar for the tamsel interface, as this extcap
// serves it: a thread of its own reads the toolbar's pipe (the comment text,
// the buttons) and acts on it, and whatever the extcap has to say goes the
// other way, to the toolbar's log, its status bar or a warning dialog.
//
// Neither pipe is waited for: the toolbar opens its ends only once the
// capture has started, and tshark has no toolbar at all; the thread looks for
// them every few dozen milliseconds. Until the pipe to the toolbar is open,
// messages are kept (a few dozen at most); without a toolbar they go nowhere,
// as the extcap writes nothing on standard error while it captures.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "extcap/control_protocol.h"

namespace tamsel::tools {

struct ToolbarActions {
    // Logs the text as a comment record; false when it did not fit in the ring.
    std::function<bool(const std::string& text)> logComment;
    std::function<void()> clearRing;
};

class Toolbar {
public:
    // The pipes' paths as Wireshark gave them; either may be empty.
    Toolbar(std::string inPath, std::string outPath, ToolbarActions actions);
    ~Toolbar();
    Toolbar(const Toolbar&) = delete;
    Toolbar& operator=(const Toolbar&) = delete;

    // From any thread. Log adds a line to the toolbar's log window, Status
    // shows a line in the status bar, Warn a dialog (and logs it).
    void Log(const std::string& line);
    void Status(const std::string& text);
    void Warn(const std::string& text);
    // Sends what is kept, as far as the pipe takes it, and ends the thread.
    void Stop();

private:
    void Run();
    void OpenOut();
    void Handle(const ControlMessage& message);
    void Send(std::uint8_t control, ControlCommand command, const std::string& payload);

    const std::string inPath_, outPath_;
    ToolbarActions actions_;
    std::string commentText_;  // the control thread's own

    std::mutex mutex_;
    std::condition_variable wake_;
    int outHandle_ = -1;
    bool outFailed_ = false;
    std::deque<std::string> kept_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tamsel::tools

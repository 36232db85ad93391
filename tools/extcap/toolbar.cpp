#include "extcap/toolbar.h"

#include <chrono>

#include "extcap/extcap_listing.h"
#include "extcap/extcap_pipes.h"

namespace tamsel::tools {
namespace {

using namespace extcap_pipes;

// How often the control thread looks for the toolbar's pipe and for a stop.
constexpr int kLookMs = 50;
constexpr std::size_t kMostKept = 64;
// The library keeps this much of a comment.
constexpr std::size_t kCommentBytes = 80;

std::uint8_t Number(ToolbarControl control) { return static_cast<std::uint8_t>(control); }

// At most `bytes` bytes of UTF-8 text, cut before a character, not inside one.
std::string Cut(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

Toolbar::Toolbar(std::string inPath, std::string outPath, ToolbarActions actions)
    : inPath_(std::move(inPath)), outPath_(std::move(outPath)), actions_(std::move(actions)) {
    if (!inPath_.empty() || !outPath_.empty()) thread_ = std::thread([this] { Run(); });
}

Toolbar::~Toolbar() { Stop(); }

void Toolbar::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Toolbar::Send(std::uint8_t control, ControlCommand command, const std::string& payload) {
    const std::string message =
        EncodeControlMessage(control, command, Cut(payload, kWholeWriteBytes - kControlHeaderBytes));
    std::lock_guard<std::mutex> lock(mutex_);
    if (outHandle_ >= 0) {
        WriteControl(outHandle_, message);
    } else if (!outPath_.empty() && !outFailed_ && kept_.size() < kMostKept) {
        kept_.push_back(message);
    }
}

void Toolbar::Log(const std::string& line) { Send(Number(ToolbarControl::MessageLog), ControlCommand::Add, line + "\n"); }

void Toolbar::Status(const std::string& text) { Send(0, ControlCommand::StatusMessage, text); }

void Toolbar::Warn(const std::string& text) {
    Log(text);
    Send(0, ControlCommand::WarningMessage, text);
}

void Toolbar::OpenOut() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (outPath_.empty() || outHandle_ >= 0 || outFailed_) return;
    }
    bool notYet = false;
    std::string error;
    const int handle = TryOpenControlOut(outPath_, &notYet, &error);
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle < 0) {
        // A pipe that cannot be opened at all will not open later.
        if (!notYet) {
            outFailed_ = true;
            kept_.clear();
        }
        return;
    }
    outHandle_ = handle;
    for (const std::string& message : kept_) WriteControl(outHandle_, message);
    kept_.clear();
}

void Toolbar::Handle(const ControlMessage& message) {
    if (message.command != static_cast<std::uint8_t>(ControlCommand::Set)) return;
    switch (static_cast<ToolbarControl>(message.control)) {
        case ToolbarControl::CommentText:
            commentText_ = message.payload;
            return;
        case ToolbarControl::LogComment:
            if (commentText_.empty()) {
                Status("Type a comment first, then Enter, then Log comment");
            } else if (actions_.logComment(commentText_)) {
                Log("comment logged: " + Cut(commentText_, kCommentBytes));
                Status("Comment logged");
            } else {
                Log("the comment was not logged: the ring is full");
                Status("The comment was not logged: the ring is full");
            }
            return;
        case ToolbarControl::ClearRing:
            actions_.clearRing();
            Log("ring cleared: the records waiting in it were dropped, and capture switched on afresh");
            Status("Ring cleared");
            return;
        case ToolbarControl::MessageLog:
            return;
    }
}

void Toolbar::Run() {
    int in = -1;
    // Read to its end, or never to be opened: nothing more to read.
    bool inDone = inPath_.empty();
    ControlMessageReader reader;
    std::string bytes;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
        }
        OpenOut();
        if (in < 0 && !inDone) {
            bool notYet = false;
            std::string error;
            in = TryOpenControlIn(inPath_, &notYet, &error);
            if (in < 0 && !notYet) {
                Log(error);
                inDone = true;
            }
        }
        if (in < 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(kLookMs), [&] { return stopping_; });
            continue;
        }
        bytes.clear();
        const ReadOutcome outcome = ReadControl(in, kLookMs, &bytes);
        if (outcome == ReadOutcome::Closed) {
            ClosePipe(in);
            in = -1;
            inDone = true;
            continue;
        }
        reader.Feed(bytes.data(), bytes.size());
        while (const std::optional<ControlMessage> message = reader.Next()) Handle(*message);
    }
    OpenOut();  // a last look, for what is kept
    ClosePipe(in);
    std::lock_guard<std::mutex> lock(mutex_);
    ClosePipe(outHandle_);
    outHandle_ = -1;
}

}  // namespace tamsel::tools

// What the DAQ decoder says in a row of its own (kind NOTE): each setting it
// had to assume, once, with the option that sets it, and each configuration
// command that it cannot follow. The notes raised by one record are written
// before it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tamsel::tools::daq {

class Notes {
public:
    // A configuration command that cannot be followed. After kMostCommandNotes
    // of them, one note says that the rest go unsaid.
    static constexpr std::size_t kMostCommandNotes = 1000;

    void Add(std::string text) { pending_.push_back(std::move(text)); }
    // Once per capture for each `flag`.
    void Once(bool& flag, const char* text) {
        if (flag) return;
        flag = true;
        pending_.emplace_back(text);
    }
    template <typename Text>
    void Command(Text&& text) {
        if (commandNotes_ < kMostCommandNotes) {
            pending_.emplace_back(std::forward<Text>(text));
        } else if (commandNotes_ == kMostCommandNotes) {
            pending_.emplace_back("DAQ: more configuration commands that cannot be followed; they are not named");
        }
        ++commandNotes_;
    }

    const std::vector<std::string>& Pending() const { return pending_; }
    void Clear() { pending_.clear(); }

    // The settings noted as assumed.
    bool idFieldAssumed = false;
    bool timestampAssumed = false;
    bool xcpByteOrderAssumed = false;
    bool ccpByteOrderAssumed = false;
    bool odtBoundReached = false;
    bool entryBoundReached = false;

private:
    std::vector<std::string> pending_;
    std::size_t commandNotes_ = 0;
};

}  // namespace tamsel::tools::daq

/*
 * Supplies two texts for the row fields: the stable name of a clock, and the reason in a timeout
 * row, which is appended, so the caller clears its string first.
 */
#include "output/record_fields.h"

#include <fmt/format.h>

#include <iterator>

namespace tamsel::tools {

const char* ClockField(Clock clock) {
    switch (clock) {
        case Clock::SinceSwitchOn: return "switch_on";
        case Clock::RawTick: return "raw_tick";
        case Clock::SinceStart: return "monitor_start";
    }
    return "switch_on";
}

void AppendTimeoutReason(std::string& out, const UnansweredCommand& command) {
    // A displaced command is reported by the commands that came after it, so its timeoutMs stays
    // out.
    if (command.displaced) {
        fmt::format_to(std::back_inserter(out), "no answer before {} later commands", AnswerWatch::kMostWaiting);
    } else {
        fmt::format_to(std::back_inserter(out), "no answer within {} ms", command.timeoutMs);
    }
    fmt::format_to(std::back_inserter(out), " (record {})", command.sequence);
}

}  // namespace tamsel::tools

// What tamsel-sim's --log file says its master and slave logged: one line per
// packet or comment, "master TYPE HEX" or "slave TYPE HEX".
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tamsel::tools::test {

// One packet or comment: its traffic type and bytes (a comment's text without
// its terminating zero).
struct LoggedItem {
    int type = 0;
    std::string bytes;
    bool operator==(const LoggedItem& other) const { return type == other.type && bytes == other.bytes; }
};
std::ostream& operator<<(std::ostream& out, const LoggedItem& item);  // "1:ff00"

// Each side's items in the order it logged them.
struct SimLog {
    std::vector<LoggedItem> master;
    std::vector<LoggedItem> slave;
};
SimLog ReadSimLog(const std::string& path);

// Checks that what a consumer saw is what the simulator logged, nothing
// missing and nothing else, split by the process that sent it: the master
// sends XCP commands and STIM, CCP commands and every comment; the slave the
// rest. Each side's order is its own; how the two interleave is not fixed.
void ExpectMatchesSimLog(const std::vector<LoggedItem>& seen, const SimLog& logged);

}  // namespace tamsel::tools::test

#include "support/sim_log_reader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_files.h"

namespace tamsel::tools::test {

std::ostream& operator<<(std::ostream& out, const LoggedItem& item) {
    return out << item.type << ":" << HexOf(item.bytes);
}

SimLog ReadSimLog(const std::string& path) {
    SimLog log;
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string role, hex;
        int type = 0;
        fields >> role >> type >> hex;
        (role == "master" ? log.master : log.slave).push_back(LoggedItem{type, BytesOfHex(hex)});
    }
    return log;
}

void ExpectMatchesSimLog(const std::vector<LoggedItem>& seen, const SimLog& logged) {
    std::vector<LoggedItem> master, slave;
    for (const LoggedItem& item : seen) {
        (item.type == 1 || item.type == 2 || item.type == 3 ? master : slave).push_back(item);
    }
    EXPECT_GT(logged.master.size(), 40u);
    EXPECT_GT(logged.slave.size(), 40u);
    EXPECT_EQ(master, logged.master);
    EXPECT_EQ(slave, logged.slave);
}

}  // namespace tamsel::tools::test

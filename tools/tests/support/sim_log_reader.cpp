#include "support/sim_log_reader.h"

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

}  // namespace tamsel::tools::test

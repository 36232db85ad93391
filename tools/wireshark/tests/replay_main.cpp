// A producer that logs the records of a file, in its order, each as it stands:
// one line per record, its traffic type and its bytes in hex ("1 ff00").
// Comments go in with their terminating zero, as their records hold it.
// Prints "replayed N" on standard error; exits 1 if a record was refused.
#include <tamsel.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tamsel_wireshark_replay FILE\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::string line;
    int replayed = 0, refused = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int type = 0;
        std::string hex;
        fields >> type >> hex;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        if (AddXcpCommand(bytes.data(), static_cast<std::uint16_t>(bytes.size()),
                          static_cast<std::uint8_t>(type)) == 0) {
            ++refused;
        }
        ++replayed;
    }
    std::fprintf(stderr, "replayed %d, %d refused\n", replayed, refused);
    return refused == 0 ? 0 : 1;
}

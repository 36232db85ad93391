// tshark runs on the Linux side of the Windows tests (windows.cmake): here it
// is never there, and a test that asks for frames fails saying so.
#include "support/tshark_reader.h"

#include <gtest/gtest.h>

namespace tamsel::tools::test {

bool TsharkAvailable() { return false; }

std::vector<nlohmann::json> TsharkFrames(const std::string& path, const std::vector<std::string>&) {
    ADD_FAILURE() << "no tshark on Windows: " << path << " is read on the Linux side";
    return {};
}

}  // namespace tamsel::tools::test

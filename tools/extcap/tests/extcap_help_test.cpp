// The Help that the extcap names: the README where the install put it beside
// the program, as a URL Wireshark opens, or none where there is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "extcap/extcap_help.h"
#include "support/test_files.h"

namespace tamsel::tools {
namespace {

namespace fs = std::filesystem;

TEST(ExtcapHelp, TheReadmeBesideTheProgramOrNone) {
    test::TempDir dir;
    const fs::path root = fs::canonical(fs::u8path(dir.Path()));
    fs::create_directories(root / "lib/wireshark/extcap");
    fs::create_directories(root / "share/doc/tamsel-tools");
    std::ofstream(root / "share/doc/tamsel-tools/README.md") << "# Tamsel\n";
    const std::string program = (root / "lib/wireshark/extcap/tamsel-extcap").u8string();
    const std::string readme = "../../../share/doc/tamsel-tools/README.md";

    const std::string url = HelpUrlBeside(program, readme);
    const std::string path = (root / "share/doc/tamsel-tools/README.md").generic_u8string();
    // file:///usr/... and file:///C:/..., three slashes either way.
    EXPECT_EQ(url, (path.front() == '/' ? "file://" : "file:///") + path);
    EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;

    EXPECT_EQ(HelpUrlBeside(program, "../../../share/doc/tamsel/README.md"), "") << "no such file";
    EXPECT_EQ(HelpUrlBeside(program, "../../../share/doc/tamsel-tools"), "") << "a folder";
    EXPECT_EQ(HelpUrlBeside("", readme), "");
    EXPECT_EQ(HelpUrlBeside(program, ""), "");
}

}  // namespace
}  // namespace tamsel::tools

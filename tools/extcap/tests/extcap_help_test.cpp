// The Help that the extcap names: its page of the documentation where the
// install put it beside the program, as a URL Wireshark opens, or none where
// there is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "extcap/extcap_help.h"
#include "support/test_files.h"

namespace tamsel::tools {
namespace {

namespace fs = std::filesystem;

TEST(ExtcapHelp, ThePageBesideTheProgramOrNone) {
    test::TempDir dir;
    const fs::path root = fs::canonical(fs::u8path(dir.Path()));
    fs::create_directories(root / "lib/wireshark/extcap");
    fs::create_directories(root / "share/doc/tamsel-tools/docs");
    std::ofstream(root / "share/doc/tamsel-tools/docs/extcap.md") << "# Live in Wireshark\n";
    const std::string program = (root / "lib/wireshark/extcap/tamsel-extcap").u8string();
    const std::string page = "../../../share/doc/tamsel-tools/docs/extcap.md";

    const std::string url = HelpUrlBeside(program, page);
    const std::string path = (root / "share/doc/tamsel-tools/docs/extcap.md").generic_u8string();
    // file:///usr/... and file:///C:/..., three slashes either way.
    EXPECT_EQ(url, (path.front() == '/' ? "file://" : "file:///") + path);
    EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;

    EXPECT_EQ(HelpUrlBeside(program, "../../../share/doc/tamsel/docs/extcap.md"), "") << "no such file";
    EXPECT_EQ(HelpUrlBeside(program, "../../../share/doc/tamsel-tools/docs"), "") << "a folder";
    EXPECT_EQ(HelpUrlBeside("", page), "");
    EXPECT_EQ(HelpUrlBeside(program, ""), "");
}

}  // namespace
}  // namespace tamsel::tools

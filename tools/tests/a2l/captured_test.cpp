// An A2L that the slave uploaded is outside input: it is read like any
// other, but it cannot make Tamsel read a local file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "a2l_texts.h"
#include "support/test_files.h"

namespace tamsel::tools::a2l {
namespace {

TEST(A2lCaptured, ItsIncludesAreRefusedAndTheRestIsRead) {
    // A file it names lies where the tool runs, and would add a measurement.
    tools::test::TempDir dir;
    {
        std::ofstream out(std::filesystem::u8path(dir.File("local.a2l")));
        out << "/begin MEASUREMENT secret \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x10 /end MEASUREMENT\n";
    }
    const std::string text = test::InModule(
        "/include \"local.a2l\"\n/include " + dir.File("local.a2l") +
        "\n/begin MEASUREMENT counter \"\" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x20 /end MEASUREMENT");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::u8path(dir.Path()));
    const ParseResult result = ParseCapturedA2l(text, "the A2L uploaded by the slave");
    std::filesystem::current_path(before);

    ASSERT_TRUE(result.Ok()) << result.error->Text();
    EXPECT_EQ(result.model->Find("secret"), nullptr);
    EXPECT_NE(result.model->Find("counter"), nullptr);
    EXPECT_EQ(test::WarningsOf(result),
              "the A2L uploaded by the slave:4: /include \"local.a2l\" refused: this A2L came from the capture, and "
              "what a slave sends may not make Tamsel read local files; the rest is read without it\n"
              "the A2L uploaded by the slave:5: /include \"" + dir.File("local.a2l") +
                  "\" refused: this A2L came from the capture, and what a slave sends may not make Tamsel read local "
                  "files; the rest is read without it\n");
}

TEST(A2lCaptured, AUserFileWithTheSameIncludeReadsIt) {
    tools::test::TempDir dir;
    {
        std::ofstream out(std::filesystem::u8path(dir.File("local.a2l")));
        out << "/begin MEASUREMENT secret \"\" UBYTE NO_COMPU_METHOD 0 0 0 1 ECU_ADDRESS 0x10 /end MEASUREMENT\n";
        std::ofstream top(std::filesystem::u8path(dir.File("top.a2l")));
        top << test::InModule("/include \"local.a2l\"");
    }
    const ParseResult result = ParseA2lFile(dir.File("top.a2l"));
    ASSERT_TRUE(result.Ok()) << result.error->Text();
    EXPECT_NE(result.model->Find("secret"), nullptr);
}

}  // namespace
}  // namespace tamsel::tools::a2l

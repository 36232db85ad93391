/*
 * Builds a file URL for a help page from the program's folder, or an empty string when the page
 * cannot be resolved to a regular file.
 */
#include "extcap/extcap_help.h"

#include <filesystem>
#include <system_error>

namespace tamsel::tools {

std::string HelpUrlBeside(const std::string& program, const std::string& page) {
    namespace fs = std::filesystem;
    if (program.empty() || page.empty()) return "";
    std::error_code error;
    const fs::path found = fs::canonical(fs::u8path(program).parent_path() / fs::u8path(page), error);
    if (error || !fs::is_regular_file(found, error)) return "";
    // file:///usr/share/... on Linux, file:///C:/... on Windows.
    const std::string path = found.generic_u8string();
    // canonical() gave an absolute path, so front() has a character to read.
    return (path.front() == '/' ? "file://" : "file:///") + path;
}

}  // namespace tamsel::tools

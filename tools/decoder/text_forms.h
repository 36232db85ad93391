// Comment texts are arbitrary bytes from producers. These are the two forms in
// which the outputs show them.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tamsel::tools {

// For a terminal or a log line: valid UTF-8 characters stay as they are;
// control bytes, the backslash, the double quote and bytes that are not valid
// UTF-8 become C-style escapes (\t, \n, \\, \", \x01...), so nothing is hidden
// and nothing can move the cursor.
std::string VisibleText(std::string_view bytes);
void AppendVisibleText(fmt::memory_buffer& out, std::string_view bytes);

// For JSON and CSV: the same bytes where they are valid UTF-8, each byte of an
// invalid sequence replaced by U+FFFD. The exact bytes travel in the hex field.
std::string ValidUtf8(std::string_view bytes);
void AppendValidUtf8(std::string& out, std::string_view bytes);

}  // namespace tamsel::tools

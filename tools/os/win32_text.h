// Text between the Windows backends of the tools (tools/os/win32.cpp and the
// other *_win32.cpp files beside the tools) and the system: UTF-8 above them,
// UTF-16 below, and the system's own words for an error. Windows sources only.
#pragma once

#include <string>

namespace tamsel::tools::os::win32 {

std::wstring Wide(const std::string& text);
// `length` in characters; -1 for a text that ends with a zero.
std::string Utf8(const wchar_t* text, int length = -1);
// The system's own words for an error code, e.g. "Access is denied. (error 5)".
std::string ErrorText(unsigned long code);
// Appends `argument` to a command line, after a space unless the line is
// empty, quoted so that the C runtime's parser of a command line gives it back
// as it was (backslashes double only in front of a quote).
void AppendQuoted(std::wstring* line, const std::wstring& argument);

}  // namespace tamsel::tools::os::win32

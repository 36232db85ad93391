/*
 * Converts text between UTF-8 and UTF-16, turns system error codes into UTF-8 messages and builds
 * quoted command lines. Both conversions ask the system for the needed size first and then convert
 * into a string of exactly that size. ErrorText() passes the system's message through Utf8(),
 * while AppendQuoted() works on text that is already wide.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fmt/format.h>

#include "os/win32_text.h"

namespace tamsel::tools::os::win32 {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const wchar_t* text, int length) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
    if (length < 0) utf8.pop_back();  // the terminating zero
    return utf8;
}

std::string ErrorText(unsigned long code) {
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length > 0 ? Utf8(message, static_cast<int>(length)) : "unknown error";
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the message, so it has to be
    // released with LocalFree once the text is copied.
    if (message != nullptr) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return fmt::format("{} (error {})", text, code);
}

void AppendQuoted(std::wstring* line, const std::wstring& argument) {
    if (!line->empty()) line->push_back(L' ');
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line->append(argument);
        return;
    }
    line->push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // In front of a quote the run doubles and gains one more to escape the quote: one
        // backslash becomes three. Before other characters it stays as it was.
        line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line->push_back(c);
    }
    // A trailing run doubles, or its last backslash would escape the closing quote.
    line->append(backslashes * 2, L'\\');
    line->push_back(L'"');
}

}  // namespace tamsel::tools::os::win32

// Asio's words for an error of the system come from strerror on Linux and from
// FormatMessageA on Windows, in the ANSI code page: on a localised Windows they
// would reach the UTF-8 console and the capture's comments garbled. So the
// tap takes the system's words through tools/os/, in UTF-8, and Asio's own
// only for its other errors (end of file, a resolver's or SSL's).
#pragma once

#include <asio/error_code.hpp>

#include <string>

namespace tamsel::tap {

std::string ErrorText(const asio::error_code& error);

}  // namespace tamsel::tap

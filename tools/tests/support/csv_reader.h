// An RFC 4180 reader, written apart from the monitor's writer so that the
// tests check the format rather than the writer against itself.
#pragma once

#include <string>
#include <vector>

namespace tamsel::tools::test {

// Rows of fields. Fails the calling test (ADD_FAILURE) on a malformed file:
// a stray quote, an unterminated quoted field, or a bare LF line end.
std::vector<std::vector<std::string>> ReadCsv(const std::string& content);

}  // namespace tamsel::tools::test

// A2L files are ASCII or UTF-8 as a rule; ASAP2 1.7 lets them be UTF-16 or
// UTF-32 too, marked by a byte order mark. The tokenizer reads bytes, so
// every text is made UTF-8 first.
#pragma once

#include <string>

namespace tamsel::tools::a2l {

// Drops a UTF-8 byte order mark, and turns a text that starts with a UTF-16
// or UTF-32 one into UTF-8 (what does not decode becomes U+FFFD). Any other
// text is left as it is.
void MakeUtf8(std::string* text);

}  // namespace tamsel::tools::a2l

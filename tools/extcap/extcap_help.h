// The help that Wireshark's Help button for the interface opens: the extcap's
// page of the documentation that the install put beside this program, found
// from where the program lies, so that the help is right wherever the tree was
// installed or unpacked to.
#pragma once

#include <string>

namespace tamsel::tools {

// The file:// URL of `page`, a path relative to the folder of `program`;
// empty when no such file is there (a program copied elsewhere, or run from
// the build tree), so that Wireshark shows no Help button rather than one
// that leads nowhere.
std::string HelpUrlBeside(const std::string& program, const std::string& page);

}  // namespace tamsel::tools

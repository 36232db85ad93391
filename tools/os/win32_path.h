// Paths as the Windows file calls take them. Windows sources only.
#pragma once

#include <string>

namespace tamsel::tools::os::win32 {

// `path` for CreateFileW and its kin. One whose full form is too long for the
// system's limit of about 260 characters gets the \\?\ form, which lifts the
// limit whatever the system's settings: made absolute and whole first ('/' as
// '\', "." and ".." resolved), since the system takes that form as it is, and
// \\server\share\... as \\?\UNC\server\share\.... Any other path is left as
// it is, and so is one in that form already or one that names a device (\\.\).
std::wstring SystemPath(const std::wstring& path);

}  // namespace tamsel::tools::os::win32

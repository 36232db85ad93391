// The A2L files of a capture: the one the user names (--a2l), read before
// the capture starts, and the one the slave uploads, written where the user
// asks (--save-a2l). The monitor and the extcap share them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "decoder/a2l/model.h"

namespace tamsel::tools {

// The A2L at `path`, or null with *error (FILE:LINE: what is wrong); its
// warnings, FILE:LINE: each, in *warnings.
std::shared_ptr<const a2l::Model> LoadA2l(const std::string& path, std::string* error,
                                          std::vector<std::string>* warnings);

// Writes `text` to a file at `path`, made or emptied; false with *error.
bool SaveA2l(const std::string& path, const std::string& text, std::string* error);

}  // namespace tamsel::tools

// Runs tshark with the built dissector, in a home directory of its own, so
// that neither a plugin nor a preference of the user's takes part.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/test_files.h"

namespace tamsel::tools::test {

struct TsharkRun {
    int status = -1;
    std::string out;
    std::string err;  // tshark's note about running as root left out
};

// tshark -r CAPTURE ARGS..., with -X lua_script:<the dissector> unless told
// not to load it (then only what the home directory `home` holds is loaded).
TsharkRun RunTshark(const TempDir& home, const std::string& capture, const std::vector<std::string>& args,
                    bool loadScript = true);
// tshark ARGS... the same way: for a live capture.
TsharkRun RunTsharkWith(const TempDir& home, const std::vector<std::string>& args, bool loadScript = true);

// The frames of `-T json -e FIELD... -e _ws.lua.error` output, as
// DissectedFrames returns them; fails the calling test when it is not JSON
// or a frame carries a Lua error.
std::vector<nlohmann::json> FramesOfJson(const std::string& tsharkOutput);

// One object per frame from `-T json -e FIELD...`: each field present maps to
// the array of all its values in the frame, as text. Fails the calling test
// when tshark fails or writes anything on standard error.
std::vector<nlohmann::json> DissectedFrames(const std::string& capture, const std::vector<std::string>& fields,
                                            const std::vector<std::string>& options = {});

// The values of `field` in `frame`, empty when it has none.
std::vector<std::string> Values(const nlohmann::json& frame, const std::string& field);
// Its one value; "(none)" when absent, "(several)" when more than one.
std::string Value(const nlohmann::json& frame, const std::string& field);

}  // namespace tamsel::tools::test

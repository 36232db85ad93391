// The capture area's objects as the monitor finds them in /dev/shm. The five
// calls cannot say why the library is not attached to the area (it then
// answers every call as if the lock were not acquired), so the monitor looks
// at the objects itself: the same names the library uses, and the same rule
// for trusting one (a regular file of this user's alone: owner, mode 0600,
// the area's size). It also reads the area's option bytes, so that it can
// tell whether capture is on without switching anything.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::tools {

// The tag in the object names of the library copy this monitor is linked
// with; empty for the real names.
extern const char* const kAreaTag;

struct AreaObject {
    std::string role;  // "capture area", "lock", "guard"
    std::string path;  // /dev/shm/...
    bool exists = false;
    bool regular = false;
    uid_t owner = 0;
    mode_t mode = 0;
    off_t size = 0;
    // Why the library would refuse it; empty when it would not.
    std::string problem;
};

struct AreaOptions {
    bool enabled = false;
    bool commands = false;
    bool daq = false;
    bool stim = false;
    std::int32_t recordCount = 0;
};

struct AreaInspection {
    std::vector<AreaObject> objects;  // capture area, lock, guard
    // The option bytes and the record count, when the capture area could be read.
    std::optional<AreaOptions> options;

    // True when an object is one the library refuses.
    bool Refused() const;
};

AreaInspection InspectArea(const std::string& tag, uid_t user);

// The report for a library that did not answer: what was found, object by
// object, and what to do. Several lines, each ending in a line break.
std::string AttachReport(const AreaInspection& inspection);

// "commands, DAQ" for the option bytes.
std::string KindsOf(bool commands, bool daq, bool stim);

}  // namespace tamsel::tools

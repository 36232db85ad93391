// The report the monitor gives when the library is not attached to the
// capture area: the area's objects as the monitor found them (tools/os/),
// object by object, and what to do.
#pragma once

#include <string>

#include "os/os.h"

namespace tamsel::tools {

// The tag in the object names of the library copy this monitor is linked
// with; empty for the real names.
extern const char* const kAreaTag;

using os::AreaInspection;
using os::AreaObject;
using os::AreaOptions;

// True when an object is one the library refuses.
bool Refused(const AreaInspection& inspection);

// What was found and what to do. Several lines, each ending in a line break.
std::string AttachReport(const AreaInspection& inspection);

// "commands, DAQ" for the option bytes.
std::string KindsOf(bool commands, bool daq, bool stim);

}  // namespace tamsel::tools

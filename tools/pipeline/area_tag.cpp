// Compiled once per build of the monitor: the product's and the test copy's
// libraries meet in objects under different names.
#include "pipeline/area_objects.h"

namespace tamsel::tools {

const char* const kAreaTag = TAMSEL_TOOL_AREA_TAG;

}  // namespace tamsel::tools

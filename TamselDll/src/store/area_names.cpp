#include "store/area_names.h"

namespace tamsel::store {

#ifdef TAMSEL_AREA_TAG
const platform::AreaNames AreaObjectNames{"tamsel-" TAMSEL_AREA_TAG "-mem-map-file",
                                          "Tamsel-" TAMSEL_AREA_TAG "-mutex"};
#else
const platform::AreaNames AreaObjectNames{"tamsel-mem-map-file", "Tamsel-mutex"};
#endif

}  // namespace tamsel::store

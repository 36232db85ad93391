// The names of the two shared objects that every process of one build meets in.
//
// The product uses the real names. The copy of the library that tests, tool
// tests and benchmarks link is built from the same objects with a tag in its
// names, so that running them never touches a real capture session. The one
// definition is compiled once per copy (area_names.cpp).
#pragma once

#include "platform/platform.h"

namespace tamsel::store {

extern const platform::AreaNames AreaObjectNames;

}  // namespace tamsel::store

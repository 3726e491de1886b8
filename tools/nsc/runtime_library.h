// The runtime library of nsc: NewtonScript source (runtime.ns) compiled
// into every package that needs one of its global functions.
#pragma once

namespace zvr::nsc {

extern const char* const kRuntimeLibrarySource;
extern const char* const kRuntimeLibraryName;

}  // namespace zvr::nsc

// The runtime library of nsc: NewtonScript source files (runtime*.ns),
// whose global functions are compiled into every package that needs them.
#pragma once

namespace zvr::nsc {

struct RuntimeFile {
  const char* name;
  const char* text;
};

extern const RuntimeFile kRuntimeLibraryFiles[];
extern const int kRuntimeLibraryFileCount;

}  // namespace zvr::nsc

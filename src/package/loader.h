// The package table and the package loader: each package file is read whole
// into a block of its own (memory window 2 + its index), converted to native
// byte order, its pointer Refs relocated, and checked once so that the rest
// of the machine can trust its objects.
#pragma once

#include <cstdint>

#include "memory/ref.h"

namespace zvr {

inline constexpr int kMaxPackages = 7;

struct PackageEntry {
  uint8_t* block;     // the host block (owned by the table)
  uint32_t base;      // object address of the data area's first byte
  uint32_t length;    // bytes of the data area
  Ref removeFrame;    // collector root; nil after loading
};

extern PackageEntry gPackages[kMaxPackages];
extern int gPackageCount;

// Loads one package file; every failure is fatal.
void InstallPackage(const char* fileName);
// Releases every package block (at exit).
void ReleasePackages();

}  // namespace zvr

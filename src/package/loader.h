// The package table and the package loader: each package file is read whole
// into a block of its own (memory window 2 + its index), converted to native
// byte order, its pointer Refs relocated, and checked once so that the rest
// of the machine can trust its objects.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>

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
// The name of the package that InstallPackage is loading, null between loads.
const char* PackageBeingLoaded();

// ---- The loader's steps (InstallPackage runs them in this order) ----------
//
// They work on the entry being loaded, gPackages[gPackageCount], whose block
// and window are set up but which is not yet counted.

// Positions file at offset from its start and returns the 4 bytes there as a
// big-endian number (bytes past the end of the file read as 0).
uint32_t ReadPackageWord(std::FILE* file, uint32_t offset);

// Converts the data area (length bytes from the entry's base) to native
// order in place and relocates its pointer Refs, checking every header as it
// goes. Refuses the package if a header is malformed.
void RelocatePackage(uint32_t length, uint32_t directorySize);

// The fixed-up form of one Ref as stored in the file (its 4 bytes read in
// file order): a pointer Ref becomes the Ref of the object in the block.
Ref FixUpRef(uint32_t storedWord, uint32_t directorySize);

// After relocation: refuses the package unless every pointer Ref lands on an
// object of its own data area, every symbol's name ends inside it, every
// frame's map chain is sound, and the first object holds the part frame.
void CheckPackageObjects(uint32_t length);

// Ends the run with "InstallPackage: malformed package: " and the file name,
// after closing the file and releasing the block of the package being loaded.
[[noreturn]] void RefuseMalformedPackage();

// The big-endian number held in the 4 bytes of a word read from memory.
inline constexpr uint32_t BigEndianToNative(uint32_t storedWord) {
  if constexpr (std::endian::native == std::endian::little) {
    return (storedWord >> 24) | ((storedWord >> 8) & 0xFF00u) | ((storedWord << 8) & 0xFF0000u) | (storedWord << 24);
  } else {
    return storedWord;
  }
}

// Whether an object header fits at offset in a data area of length bytes;
// fewer bytes than a header after the last object are padding.
inline constexpr bool HasHeaderAt(uint32_t offset, uint32_t length) {
  return offset < length && length - offset >= kHeaderSize;
}

}  // namespace zvr

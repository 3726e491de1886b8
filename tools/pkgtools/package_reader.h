// The package reader: parses a package0 file into its directory fields and
// the run of objects in its data area, without trusting anything in it.
// nsdump and the tests read packages through it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "memory/format.h"

namespace zvr::pkg {

struct ReadObject {
  uint32_t offset = 0;    // file offset of the header
  uint8_t flags = 0;
  uint32_t size = 0;      // from the header: bytes with the header included
  uint32_t reserved = 0;  // the second header word
  uint32_t classRef = 0;  // class or frame map, as stored
  std::vector<uint8_t> data;  // size - 12 bytes, as stored (big-endian)

  uint8_t Kind() const { return flags & kKindMask; }
  uint32_t SlotCount() const { return static_cast<uint32_t>(data.size() / 4); }
  uint32_t Slot(uint32_t i) const;  // the i-th 32-bit word of the data, big-endian
};

struct ReadPart {
  uint32_t offset = 0, size = 0, size2 = 0, flags = 0;
  std::string type;
};

struct ReadPackage {
  uint32_t fileLength = 0;
  std::string signature;  // the first 8 bytes
  std::string type;       // 4 bytes at offset 8
  uint32_t flags = 0, version = 0;
  uint32_t packageSize = 0, directorySize = 0;
  uint32_t partCount = 0;
  std::vector<ReadPart> parts;  // those that lie inside the directory
  bool hasName = false;
  std::string name;  // the package name, when it is a plausible 8-bit text
  std::vector<ReadObject> objects;
  // Empty when the whole data area was read; otherwise why reading stopped
  // (objects then holds what came before).
  std::string error;

  // The index of the object whose header is at `fileOffset`, or -1.
  int IndexAt(uint32_t fileOffset) const;
};

// Parses a whole package file.
ReadPackage ReadPackageBytes(const std::vector<uint8_t>& file);
// Parses the first bytes of a file of fileLength bytes: at least the first
// PackageBytesNeeded(bytes) of them (all, when the file is shorter).
ReadPackage ReadPackageBytes(std::span<const uint8_t> bytes, uint64_t fileLength);

// How many of a file's first bytes the reader looks at, told by its fixed
// directory (`start`, the first kPackageFixedDirectorySize bytes or all the
// file when shorter): up to the end of the directory and of the data area
// (and at least the part count) when it is a package0 file; only the fixed
// directory otherwise.
uint64_t PackageBytesNeeded(std::span<const uint8_t> start);

}  // namespace zvr::pkg

// The package reader (see package_reader.h). Every field is checked before
// it is used, so a malformed file yields an error text, never a bad read.
#include "pkgtools/package_reader.h"

#include <algorithm>
#include <cstdio>

namespace zvr::pkg {

namespace {

// Big-endian whatever the host's order: bytes 00 00 14 40 give 0x1440. It makes no bounds check,
// so the caller must know that at + 3 lies inside the span.
uint32_t WordAt(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::string Hex(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", v);
  return buffer;
}

bool IsPackage0(std::span<const uint8_t> start) {
  static const char kSignature[] = "package0";
  return start.size() >= kPackageFixedDirectorySize &&
         std::equal(kSignature, kSignature + kPackageSignatureLength, start.begin() + kPackageSignatureOffset);
}

}  // namespace

// The caller keeps i below SlotCount(); up to three trailing bytes that fill no whole word can't
// be reached this way.
uint32_t ReadObject::Slot(uint32_t i) const { return WordAt(data, size_t{i} * 4); }

// The binary search relies on objects standing in ascending offset order, which holds because
// ReadPackageBytes appends them as it walks up the data area. An offset inside an object, not at
// its header, gives -1.
int ReadPackage::IndexAt(uint32_t fileOffset) const {
  auto it = std::lower_bound(objects.begin(), objects.end(), fileOffset,
                             [](const ReadObject& o, uint32_t at) { return o.offset < at; });
  if (it == objects.end() || it->offset != fileOffset) return -1;
  return static_cast<int>(it - objects.begin());
}

uint64_t PackageBytesNeeded(std::span<const uint8_t> start) {
  // A start too short for the fixed directory, or without the signature, asks for no more than
  // that directory, which is enough for ReadPackageBytes to name the problem.
  if (!IsPackage0(start)) return kPackageFixedDirectorySize;
  // The part count, just past the fixed directory, is read in any case.
  return std::max<uint64_t>({kPartEntriesOffset, WordAt(start, kPackageSizeOffset),
                             WordAt(start, kDirectorySizeOffset)});
}

ReadPackage ReadPackageBytes(const std::vector<uint8_t>& file) {
  return ReadPackageBytes(std::span<const uint8_t>(file), file.size());
}

ReadPackage ReadPackageBytes(std::span<const uint8_t> bytes, uint64_t fileLength) {
  ReadPackage p;
  // Only the bytes the reader looks at are at hand; sizes are checked
  // against the file's length, which those bytes cover up to the end of the
  // data area (so `file` may stand for the whole file in each check).
  const std::span<const uint8_t> file = bytes.first(std::min<uint64_t>(bytes.size(), fileLength));
  const uint64_t length = std::max<uint64_t>(fileLength, file.size());
  p.fileLength = static_cast<uint32_t>(std::min<uint64_t>(length, 0xFFFFFFFFu));
  if (file.size() < kPackageFixedDirectorySize) {
    p.error = "too short for a package directory (" + std::to_string(length) + " bytes)";
    return p;
  }
  p.signature.assign(file.begin() + kPackageSignatureOffset,
                     file.begin() + kPackageSignatureOffset + kPackageSignatureLength);
  p.type.assign(file.begin() + kPackageTypeOffset, file.begin() + kPackageTypeOffset + 4);
  p.flags = WordAt(file, kPackageFlagsOffset);
  p.version = WordAt(file, kPackageVersionOffset);
  p.packageSize = WordAt(file, kPackageSizeOffset);
  p.directorySize = WordAt(file, kDirectorySizeOffset);
  if (p.signature.compare(0, 7, "package") != 0) {
    p.error = "not a package: the file does not begin with \"package\"";
    return p;
  }
  if (p.signature[7] != '0') {
    p.error = "not a \"package0\" package";
    return p;
  }
  if (file.size() >= kPartEntriesOffset) {
    p.partCount = WordAt(file, kPartCountOffset);
    // The directory size is not validated until after this loop, so each entry is held against
    // both it and the bytes at hand. The cap of 64 bounds the work when the count is absurd.
    for (uint32_t i = 0; i < p.partCount && i < 64; ++i) {
      size_t at = kPartEntriesOffset + size_t{i} * kPartEntrySize;
      if (at + kPartEntrySize > p.directorySize || at + kPartEntrySize > file.size()) break;
      ReadPart part;
      part.offset = WordAt(file, at + kPartOffsetField);
      part.size = WordAt(file, at + kPartSizeField);
      part.size2 = WordAt(file, at + kPartSize2Field);
      const auto type = file.begin() + static_cast<long>(at + kPartTypeField);
      part.type.assign(type, type + 4);
      part.flags = WordAt(file, at + kPartFlagsField);
      p.parts.push_back(part);
    }
    // The name: offset and length into the variable data after the part entries.
    uint64_t variable = kPartEntriesOffset + uint64_t{p.partCount} * kPartEntrySize;
    // The word packs two halves: 0x0000000A means offset 0 and length 10, four characters and the
    // 0 unit. The sums are 64-bit so that a huge part count can't wrap them.
    uint64_t nameAt = variable + (WordAt(file, kPackageNameOffset) >> 16);
    uint64_t nameLength = WordAt(file, kPackageNameOffset) & 0xFFFF;
    if (p.partCount <= 64 && nameLength >= 2 && nameLength % 2 == 0 && nameAt + nameLength <= p.directorySize &&
        nameAt + nameLength <= file.size()) {
      std::string name;
      bool ok = true;
      for (uint64_t k = 0; k + 2 <= nameLength; k += 2) {
        unsigned unit = (unsigned{file[nameAt + k]} << 8) | file[nameAt + k + 1];
        bool last = k + 2 == nameLength;
        // The last unit must be the 0 terminator and those before it printable ASCII; otherwise
        // the name is dropped without an error.
        if (last) ok = ok && unit == 0;
        else ok = ok && unit >= 0x20 && unit < 0x7F;
        if (!last) name.push_back(static_cast<char>(unit));
      }
      if (ok) {
        p.hasName = true;
        p.name = name;
      }
    }
  }
  // These three checks establish directory size <= package size <= bytes at hand, so the walk
  // below starts and ends inside the file.
  if (p.directorySize < kPackageFixedDirectorySize || p.directorySize > file.size()) {
    p.error = "directory size " + std::to_string(p.directorySize) + " is outside the file (" +
              std::to_string(length) + " bytes)";
    return p;
  }
  if (p.packageSize > file.size()) {
    p.error = "the file (" + std::to_string(length) + " bytes) is shorter than its package size " +
              std::to_string(p.packageSize);
    return p;
  }
  if (p.packageSize < p.directorySize) {
    p.error = "package size " + std::to_string(p.packageSize) + " is below the directory size " +
              std::to_string(p.directorySize);
    return p;
  }
  uint32_t at = p.directorySize;
  const uint32_t end = p.packageSize;
  while (at < end) {
    if (end - at < kHeaderSize) {
      p.error = "object at " + Hex(at) + ": its header runs past the end of the data area";
      return p;
    }
    uint32_t word = WordAt(file, at);
    ReadObject o;
    o.offset = at;
    // The low byte holds the flags and the upper 24 bits the size: 0x00001440 is flags 0x40 and
    // size 0x14, 20 bytes.
    o.flags = static_cast<uint8_t>(word);
    o.size = word >> 8;
    o.reserved = WordAt(file, at + 4);
    o.classRef = WordAt(file, at + 8);
    // A size below the header's would make the data range copied below run backwards.
    if (o.size < kHeaderSize) {
      p.error = "object at " + Hex(at) + ": size " + std::to_string(o.size) + " is below 12";
      return p;
    }
    if (o.size > end - at) {
      p.error = "object at " + Hex(at) + ": size " + std::to_string(o.size) + " runs past the end of the data area";
      return p;
    }
    o.data.assign(file.begin() + at + kHeaderSize, file.begin() + at + o.size);
    p.objects.push_back(std::move(o));
    uint32_t relative = at - p.directorySize + p.objects.back().size;
    // Alignment counts from the start of the data area, not of the file: with a directory of 100
    // bytes, an object at 100 of size 20 is followed by one at 124. Padding after the last object
    // may carry the position past the end, which just ends the loop.
    uint32_t next = p.directorySize + RoundUp8(relative);
    if (next <= at || next < p.directorySize) break;  // cannot happen with size >= 12
    at = next;
  }
  return p;
}

}  // namespace zvr::pkg

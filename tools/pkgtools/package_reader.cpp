// The package reader (see package_reader.h). Every field is checked before
// it is used, so a malformed file yields an error text, never a bad read.
#include "pkgtools/package_reader.h"

#include <algorithm>
#include <cstdio>

namespace zvr::pkg {

namespace {

uint32_t WordAt(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::string Hex(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", v);
  return buffer;
}

}  // namespace

uint32_t ReadObject::Slot(uint32_t i) const { return WordAt(data, size_t{i} * 4); }

int ReadPackage::IndexAt(uint32_t fileOffset) const {
  auto it = std::lower_bound(objects.begin(), objects.end(), fileOffset,
                             [](const ReadObject& o, uint32_t at) { return o.offset < at; });
  if (it == objects.end() || it->offset != fileOffset) return -1;
  return static_cast<int>(it - objects.begin());
}

ReadPackage ReadPackageBytes(const std::vector<uint8_t>& file) {
  ReadPackage p;
  p.fileLength = static_cast<uint32_t>(std::min<size_t>(file.size(), 0xFFFFFFFFu));
  if (file.size() < 48) {
    p.error = "too short for a package directory (" + std::to_string(file.size()) + " bytes)";
    return p;
  }
  p.signature.assign(file.begin(), file.begin() + 8);
  p.type.assign(file.begin() + 8, file.begin() + 12);
  p.flags = WordAt(file, 12);
  p.version = WordAt(file, 16);
  p.packageSize = WordAt(file, 28);
  p.directorySize = WordAt(file, 44);
  if (p.signature.compare(0, 7, "package") != 0) {
    p.error = "not a package: the file does not begin with \"package\"";
    return p;
  }
  if (p.signature[7] != '0') {
    p.error = "not a \"package0\" package";
    return p;
  }
  if (file.size() >= 52) {
    p.partCount = WordAt(file, 48);
    for (uint32_t i = 0; i < p.partCount && i < 64; ++i) {
      size_t at = 52 + size_t{i} * 32;
      if (at + 32 > p.directorySize || at + 32 > file.size()) break;
      ReadPart part;
      part.offset = WordAt(file, at);
      part.size = WordAt(file, at + 4);
      part.size2 = WordAt(file, at + 8);
      part.type.assign(file.begin() + static_cast<long>(at) + 12, file.begin() + static_cast<long>(at) + 16);
      part.flags = WordAt(file, at + 20);
      p.parts.push_back(part);
    }
    // The name: offset and length into the variable data after the part entries.
    uint64_t variable = 52 + uint64_t{p.partCount} * 32;
    uint64_t nameAt = variable + (WordAt(file, 24) >> 16);
    uint64_t nameLength = WordAt(file, 24) & 0xFFFF;
    if (p.partCount <= 64 && nameLength >= 2 && nameLength % 2 == 0 && nameAt + nameLength <= p.directorySize &&
        nameAt + nameLength <= file.size()) {
      std::string name;
      bool ok = true;
      for (uint64_t k = 0; k + 2 <= nameLength; k += 2) {
        unsigned unit = (unsigned{file[nameAt + k]} << 8) | file[nameAt + k + 1];
        bool last = k + 2 == nameLength;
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
  if (p.directorySize < 48 || p.directorySize > file.size()) {
    p.error = "directory size " + std::to_string(p.directorySize) + " is outside the file (" +
              std::to_string(file.size()) + " bytes)";
    return p;
  }
  if (p.packageSize > file.size()) {
    p.error = "the file (" + std::to_string(file.size()) + " bytes) is shorter than its package size " +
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
    if (end - at < 12) {
      p.error = "object at " + Hex(at) + ": its header runs past the end of the data area";
      return p;
    }
    uint32_t word = WordAt(file, at);
    ReadObject o;
    o.offset = at;
    o.flags = static_cast<uint8_t>(word);
    o.size = word >> 8;
    o.reserved = WordAt(file, at + 4);
    o.classRef = WordAt(file, at + 8);
    if (o.size < 12) {
      p.error = "object at " + Hex(at) + ": size " + std::to_string(o.size) + " is below 12";
      return p;
    }
    if (o.size > end - at) {
      p.error = "object at " + Hex(at) + ": size " + std::to_string(o.size) + " runs past the end of the data area";
      return p;
    }
    o.data.assign(file.begin() + at + 12, file.begin() + at + o.size);
    p.objects.push_back(std::move(o));
    uint32_t relative = at - p.directorySize + p.objects.back().size;
    uint32_t next = p.directorySize + ((relative + 7u) & ~7u);
    if (next <= at || next < p.directorySize) break;  // cannot happen with size >= 12
    at = next;
  }
  return p;
}

}  // namespace zvr::pkg

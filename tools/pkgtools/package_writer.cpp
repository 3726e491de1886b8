// The package writer: lays the objects of a PackageBuilder out after a
// package0 directory, 8-byte aligned from the start of the data area, and
// serialises them big-endian with pointer Refs turned into file offsets + 1.
#include "pkgtools/package_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "objects/symbol_hash.h"

namespace zvr::pkg {

namespace {

// Directory layout: the fixed fields, one part entry, then the variable
// data (the package name as 16-bit big-endian units with a 0 unit).
constexpr uint32_t kPartEntryOffset = 52;
constexpr uint32_t kPartEntrySize = 32;
constexpr uint32_t kVariableDataOffset = kPartEntryOffset + kPartEntrySize;

void PutWord(std::vector<uint8_t>& out, uint32_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 24);
  out[at + 1] = static_cast<uint8_t>(value >> 16);
  out[at + 2] = static_cast<uint8_t>(value >> 8);
  out[at + 3] = static_cast<uint8_t>(value);
}

void PutHalf(std::vector<uint8_t>& out, uint32_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

uint32_t AlignUp8(uint32_t n) { return (n + 7u) & ~7u; }

// Bytes of an object as written, header included (before any override).
uint32_t TrueSize(const Object& o) {
  if (o.raw) return static_cast<uint32_t>(o.bytes.size());
  uint32_t data = static_cast<uint32_t>(o.slots.size() * 4 + o.bytes.size());
  if (o.isSymbol) data += 4;
  return 12 + data;
}

uint32_t DirectoryLength(const DirectoryOptions& d) {
  uint32_t nameBytes = static_cast<uint32_t>(d.name.size() * 2 + 2);
  return AlignUp8(kVariableDataOffset + nameBytes);
}

}  // namespace

PackageBuilder::PackageBuilder() = default;

int PackageBuilder::Add(Object object) {
  objects_.push_back(std::move(object));
  return static_cast<int>(objects_.size()) - 1;
}

Object& PackageBuilder::Get(int index) { return objects_.at(static_cast<size_t>(index)); }

int PackageBuilder::Count() const { return static_cast<int>(objects_.size()); }

Object SymbolObject(const std::string& name) {
  Object o;
  o.flags = kFlagsBinary;
  o.classOrMap = Value::Ref(kSymbolClassMark);
  o.isSymbol = true;
  o.bytes.assign(name.begin(), name.end());
  o.bytes.push_back(0);
  return o;
}

int PackageBuilder::Symbol(const std::string& name) {
  if (auto it = symbols_.find(name); it != symbols_.end()) return it->second;
  int index = Add(SymbolObject(name));
  symbols_.emplace(name, index);
  return index;
}

int PackageBuilder::String(const std::u16string& text, bool terminated) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
    bytes.push_back(static_cast<uint8_t>(unit));
  }
  if (terminated) {
    bytes.push_back(0);
    bytes.push_back(0);
  }
  return Binary(Value::Object(Symbol("String")), std::move(bytes));
}

int PackageBuilder::Real(double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return Binary(Value::Object(Symbol("Real")), std::move(bytes));
}

int PackageBuilder::Binary(Value cls, std::vector<uint8_t> bytes) {
  Object o;
  o.flags = kFlagsBinary;
  o.classOrMap = cls;
  o.bytes = std::move(bytes);
  return Add(std::move(o));
}

int PackageBuilder::Array(Value cls, std::vector<Value> elements) {
  Object o;
  o.flags = kFlagsArray;
  o.classOrMap = cls;
  o.slots = std::move(elements);
  return Add(std::move(o));
}

int PackageBuilder::Map(const std::vector<std::string>& names, Value cls) {
  int map = Array(cls, {Value::Nil()});
  for (const auto& name : names) {
    int symbol = Symbol(name);
    Get(map).slots.push_back(Value::Object(symbol));
  }
  return map;
}

int PackageBuilder::Frame(const std::vector<std::pair<std::string, Value>>& slots) {
  Object o;
  o.flags = kFlagsFrame;
  int frame = Add(std::move(o));
  std::vector<std::string> names;
  for (const auto& slot : slots) names.push_back(slot.first);
  int map = Map(names);
  Object& f = Get(frame);
  f.classOrMap = Value::Object(map);
  for (const auto& slot : slots) f.slots.push_back(slot.second);
  return frame;
}

int PackageBuilder::FrameWithMap(int map, std::vector<Value> values) {
  Object o;
  o.flags = kFlagsFrame;
  o.classOrMap = Value::Object(map);
  o.slots = std::move(values);
  return Add(std::move(o));
}

void PackageBuilder::SetPartFrame(int partFrame) {
  if (rootIndex_ >= 0) {
    Get(rootIndex_).slots.assign(1, Value::Object(partFrame));
    return;
  }
  // A root that the caller added itself as object 0 is kept.
  if (!objects_.empty()) {
    const Object& first = objects_[0];
    if ((first.flags & 0x5F) == kFlagsArray && first.slots.size() == 1 && first.slots[0].isObject &&
        first.slots[0].object == partFrame) {
      rootIndex_ = 0;
      return;
    }
  }
  rootIndex_ = Array(Value::Nil(), {Value::Object(partFrame)});
}

std::vector<uint32_t> PackageBuilder::Layout(uint32_t* directorySize) const {
  uint32_t dirSize = DirectoryLength(directory_);
  if (directorySize) *directorySize = dirSize;
  std::vector<uint32_t> offsets(objects_.size(), 0);
  uint32_t at = dirSize;
  auto place = [&](size_t i) {
    offsets[i] = at;
    at = dirSize + AlignUp8(at - dirSize + TrueSize(objects_[i]));
  };
  if (rootIndex_ >= 0) place(static_cast<size_t>(rootIndex_));
  for (size_t i = 0; i < objects_.size(); ++i)
    if (static_cast<int>(i) != rootIndex_) place(i);
  return offsets;
}

std::vector<uint8_t> PackageBuilder::Write() const {
  uint64_t total = DirectoryLength(directory_);
  for (const Object& o : objects_) {
    uint64_t size = o.raw ? o.bytes.size() : 12 + (o.isSymbol ? 4 : 0) + o.slots.size() * 4 + o.bytes.size();
    if (!o.raw && size > kMaxObjectSize)
      throw PackageLimitError("an object of " + std::to_string(size) + " bytes is more than a package object can hold (" +
                              std::to_string(kMaxObjectSize) + ")");
    total += (size + 7) & ~uint64_t{7};
  }
  if (total > 0xFFFFFFF0u) throw PackageLimitError("the package would pass 4 GB");
  if (directory_.name.size() > 0x7FFE)
    throw PackageLimitError("a package name of " + std::to_string(directory_.name.size()) +
                            " characters is more than the directory can hold (32766)");
  uint32_t dirSize = 0;
  std::vector<uint32_t> offsets = Layout(&dirSize);
  uint32_t end = dirSize;
  for (size_t i = 0; i < objects_.size(); ++i)
    end = std::max(end, dirSize + AlignUp8(offsets[i] - dirSize + TrueSize(objects_[i])));
  std::vector<uint8_t> out(end, 0);

  auto refOf = [&](const Value& v) -> uint32_t {
    if (!v.isObject) return v.ref;
    if (v.object < 0 || static_cast<size_t>(v.object) >= objects_.size())
      throw std::out_of_range("package writer: reference to a missing object");
    return offsets[static_cast<size_t>(v.object)] + 1;
  };

  for (size_t i = 0; i < objects_.size(); ++i) {
    const Object& o = objects_[i];
    uint32_t at = offsets[i];
    if (o.raw) {
      std::memcpy(out.data() + at, o.bytes.data(), o.bytes.size());
      continue;
    }
    uint32_t size = o.sizeOverride != 0 ? o.sizeOverride : TrueSize(o);
    PutWord(out, at, (size << 8) | o.flags);
    PutWord(out, at + 4, o.reserved);
    PutWord(out, at + 8, refOf(o.classOrMap));
    uint32_t p = at + 12;
    if (o.isSymbol) {
      std::string name(o.bytes.begin(), o.bytes.end());
      name = name.c_str();  // up to the first 0
      PutWord(out, p, o.hashOverride ? *o.hashOverride : SymbolHash(name.c_str()));
      p += 4;
    }
    for (const Value& slot : o.slots) {
      PutWord(out, p, refOf(slot));
      p += 4;
    }
    if (!o.bytes.empty()) std::memcpy(out.data() + p, o.bytes.data(), o.bytes.size());
  }

  // The directory.
  const DirectoryOptions& d = directory_;
  for (size_t i = 0; i < 8; ++i) out[i] = i < d.signature.size() ? static_cast<uint8_t>(d.signature[i]) : 0;
  std::memcpy(out.data() + 8, "ZVR ", 4);                   // package type
  PutWord(out, 12, 0);                                      // flags
  PutWord(out, 16, 1);                                      // version
  PutWord(out, 20, 0);                                      // copyright: none
  PutHalf(out, 24, 0);                                      // name: offset in the variable data
  PutHalf(out, 26, static_cast<uint16_t>(d.name.size() * 2 + 2));  // and length in bytes
  uint32_t fileSize = d.fileSize ? *d.fileSize : end;
  PutWord(out, 28, d.packageSize ? *d.packageSize : end);
  PutWord(out, 44, d.directorySize ? *d.directorySize : dirSize);
  PutWord(out, 48, 1);  // one part
  uint32_t dataLength = end - dirSize;
  PutWord(out, kPartEntryOffset + 0, 0);           // offset of the part in the data area
  PutWord(out, kPartEntryOffset + 4, dataLength);  // size
  PutWord(out, kPartEntryOffset + 8, dataLength);  // size again (uncompressed)
  std::memcpy(out.data() + kPartEntryOffset + 12, "form", 4);
  PutWord(out, kPartEntryOffset + 16, 0);     // reserved
  PutWord(out, kPartEntryOffset + 20, 0x81);  // flags: NewtonScript object part
  PutWord(out, kPartEntryOffset + 24, 0);     // info: none
  PutWord(out, kPartEntryOffset + 28, 0);     // compressor: none
  for (size_t i = 0; i < d.name.size(); ++i)
    PutHalf(out, kVariableDataOffset + static_cast<uint32_t>(2 * i), static_cast<uint8_t>(d.name[i]));

  out.resize(fileSize, 0);
  return out;
}

}  // namespace zvr::pkg

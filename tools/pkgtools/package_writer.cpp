// The package writer: keeps the objects of a PackageBuilder packed, lays
// them out after a package0 directory, 8-byte aligned from the start of the
// data area, and serialises them big-endian with pointer Refs turned into
// file offsets + 1.
#include "pkgtools/package_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "objects/symbol_hash.h"

namespace zvr::pkg {

namespace {

// The directory written: the fixed fields, one part entry, then the variable
// data (the package name as 16-bit big-endian units with a 0 unit).
constexpr uint32_t kVariableDataOffset = kPartEntriesOffset + kPartEntrySize;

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

// Bytes of an object as written, header included (before any override).
uint64_t TrueSizeOf(const Object& o) {
  if (o.raw) return o.bytes.size();
  // The extra 4 bytes are a symbol's hash word. The symbol "String" takes 12 + 4 + 7 = 23 bytes,
  // its closing 0 included.
  return kHeaderSize + (o.isSymbol ? 4 : 0) + o.slots.size() * 4 + o.bytes.size();
}

// The greatest object index that a packed word holds as a pointer Ref.
constexpr uint32_t kMaxPackedIndex = 0x3FFFFFFF;

// A Value as a packed word (see PackageBuilder::Packed), if it has one: a
// plain pointer Ref would be taken for an object's.
std::optional<uint32_t> PackedWord(const Value& v) {
  // Index 5 becomes 5 * 4 + 1 = 21. Past the greatest index the shift would lose the top bits, so
  // such a value has no packed form.
  if (v.isObject) return v.word <= kMaxPackedIndex ? std::optional<uint32_t>((v.word << 2) | 1) : std::nullopt;
  return IsPointer(v.word) ? std::nullopt : std::optional<uint32_t>(v.word);
}

// The inverse of PackedWord: 21 comes back as object 5, and a word that is not a pointer as
// itself.
Value UnpackedValue(uint32_t word) {
  return IsPointer(word) ? Value::Object(static_cast<int>(word >> 2)) : Value::Ref(word);
}

// Where the next `count` items go in a run that stays below 4 GB, as the
// package itself must.
template <typename Run>
uint32_t RunEnd(const Run& run, size_t count) {
  if (run.size() + count > 0xFFFFFFFFu) throw PackageLimitError("the package would pass 4 GB");
  return static_cast<uint32_t>(run.size());
}

// The name takes two bytes a character and two for the 0 unit, so "ab" needs 6. Rounding up puts
// the data area at a multiple of 8 in the file too, which leaves the low bits of object offsets
// clear for the pointer tag.
uint32_t DirectoryLength(const DirectoryOptions& d) {
  uint32_t nameBytes = static_cast<uint32_t>(d.name.size() * 2 + 2);
  return RoundUp8(kVariableDataOffset + nameBytes);
}

}  // namespace

PackageBuilder::PackageBuilder() = default;

PackageBuilder::Packed PackageBuilder::KeepWhole(Object object) {
  Packed p;
  p.form = Form::kWhole;
  p.first = RunEnd(whole_, 1);
  whole_.push_back(std::move(object));
  return p;
}

// Turns an object into a small record whose slots or bytes sit in a run shared by all packed
// objects, and falls back to KeepWhole for what a record can't express.
PackageBuilder::Packed PackageBuilder::Pack(Object object) {
  // What a record can't hold: the overrides, slots and bytes both, slots
  // that a raw run leaves unwritten, a word that is not packed.
  bool overridden = object.reserved != 0 || object.sizeOverride != 0 || object.hashOverride;
  bool slotsAndBytes = !object.slots.empty() && (!object.bytes.empty() || object.raw);
  std::optional<uint32_t> classOrMap = PackedWord(object.classOrMap);
  bool packed = std::all_of(object.slots.begin(), object.slots.end(), [](const Value& v) { return PackedWord(v); });
  if (overridden || slotsAndBytes || !classOrMap || !packed) return KeepWhole(std::move(object));
  Packed p;
  p.classOrMap = *classOrMap;
  p.flags = object.flags;
  p.isSymbol = object.isSymbol;
  p.raw = object.raw;
  // An object with neither slots nor bytes takes the second branch with a count of 0, so an empty
  // array is held as an empty byte run and still comes out as a bare header.
  if (!object.slots.empty()) {
    p.form = Form::kSlots;
    p.first = RunEnd(slots_, object.slots.size());
    p.count = static_cast<uint32_t>(object.slots.size());
    for (const Value& slot : object.slots) slots_.push_back(*PackedWord(slot));
  } else {
    p.first = RunEnd(bytes_, object.bytes.size());
    p.count = static_cast<uint32_t>(object.bytes.size());
    bytes_.insert(bytes_.end(), object.bytes.begin(), object.bytes.end());
  }
  return p;
}

// Indexes follow the order of the calls. Pack leaves objects_ alone, so back() is still the place
// just reserved.
int PackageBuilder::Add(Object object) {
  int index = Reserve();
  objects_.back() = Pack(std::move(object));
  return index;
}

// Hands out an index before the object exists, so that it precedes whatever is added meanwhile.
// Set must fill it in later.
int PackageBuilder::Reserve() {
  if (objects_.size() > kMaxPackedIndex) throw PackageLimitError("the package would pass 4 GB");
  objects_.push_back(Packed{});
  return static_cast<int>(objects_.size()) - 1;
}

// The runs of the object replaced stay where they are, unused: a reserved
// place has none, and nothing else is set twice but in tests.
void PackageBuilder::Set(int index, Object object) {
  At(index);
  objects_[static_cast<size_t>(index)] = Pack(std::move(object));
}

const PackageBuilder::Packed& PackageBuilder::At(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= objects_.size())
    throw std::out_of_range("package writer: no object " + std::to_string(index));
  return objects_[static_cast<size_t>(index)];
}

// The caller may change anything in the object through the reference, overrides included, so a
// packed one is first moved to whole_. Layout and Write read it from there and see the changes.
Object& PackageBuilder::Get(int index) {
  if (At(index).form != Form::kWhole) objects_[static_cast<size_t>(index)] = KeepWhole(Copy(index));
  // The record is looked up again because the line above may have replaced it.
  return whole_[objects_[static_cast<size_t>(index)].first];
}

Object PackageBuilder::Copy(int index) const {
  const Packed& p = At(index);
  if (p.form == Form::kWhole) return whole_[p.first];
  Object o;
  o.flags = p.flags;
  o.classOrMap = UnpackedValue(p.classOrMap);
  o.isSymbol = p.isSymbol;
  o.raw = p.raw;
  if (p.form == Form::kSlots) {
    auto slots = slots_.begin() + p.first;
    for (auto slot = slots, end = slots + p.count; slot != end; ++slot) o.slots.push_back(UnpackedValue(*slot));
  } else {
    auto bytes = bytes_.begin() + p.first;
    o.bytes.assign(bytes, bytes + p.count);
  }
  return o;
}

int PackageBuilder::Count() const { return static_cast<int>(objects_.size()); }

// Must agree with what Write puts out for each form, since Layout spaces the objects by it. A size
// override plays no part. Write checks the 64-bit size of whole objects before it relies on the
// narrowed one.
uint32_t PackageBuilder::TrueSize(const Packed& p) const {
  switch (p.form) {
    case Form::kWhole: return static_cast<uint32_t>(TrueSizeOf(whole_[p.first]));
    case Form::kSlots: return kHeaderSize + (p.isSymbol ? 4 : 0) + p.count * 4;
    case Form::kBytes: break;
  }
  return p.raw ? p.count : kHeaderSize + (p.isSymbol ? 4 : 0) + p.count;
}

// Stops at the first 0, as Write does for a whole symbol, so both forms hash the same text.
std::string PackageBuilder::SymbolName(const Packed& p) const {
  std::string name;
  if (p.form != Form::kBytes) return name;
  for (auto b = bytes_.begin() + p.first, end = b + p.count; b != end && *b != 0; ++b)
    name.push_back(static_cast<char>(*b));
  return name;
}

Object SymbolObject(const std::string& name) {
  Object o;
  o.flags = kKindBinary;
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

// Each unit goes out high byte first: "Hi" with its terminator is 00 48 00 69 00 00.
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
  // The shift runs from 56 down to 0, so 1.0 gives 3F F0 and six zero bytes on any host.
  for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return Binary(Value::Object(Symbol("Real")), std::move(bytes));
}

int PackageBuilder::Binary(Value cls, std::vector<uint8_t> bytes) {
  Object o;
  o.flags = kKindBinary;
  o.classOrMap = cls;
  o.bytes = std::move(bytes);
  return Add(std::move(o));
}

int PackageBuilder::Array(Value cls, std::vector<Value> elements) {
  Object o;
  o.flags = kKindArray;
  o.classOrMap = cls;
  o.slots = std::move(elements);
  return Add(std::move(o));
}

int PackageBuilder::Map(const std::vector<std::string>& names, Value cls) {
  int map = Reserve();  // laid out before its symbols
  Object o;
  o.flags = kKindArray;
  o.classOrMap = cls;
  // The nil takes slot 0 of the map, so the name for a frame's slot i is in the map's slot i + 1.
  o.slots = {Value::Nil()};
  for (const auto& name : names) o.slots.push_back(Value::Object(Symbol(name)));
  Set(map, std::move(o));
  return map;
}

// On an empty builder, a frame with slots a and b holding plain values becomes object 0, its map 1
// and the symbols 2 and 3. Each call makes a new map, even for names used before.
int PackageBuilder::Frame(const std::vector<std::pair<std::string, Value>>& slots) {
  int frame = Reserve();  // laid out before its map
  std::vector<std::string> names;
  Object o;
  o.flags = kKindFrame;
  for (const auto& slot : slots) {
    names.push_back(slot.first);
    o.slots.push_back(slot.second);
  }
  o.classOrMap = Value::Object(Map(names));
  Set(frame, std::move(o));
  return frame;
}

// Lets several frames share one map. The values must come in the order of the map's names, and
// their number is not checked against it.
int PackageBuilder::FrameWithMap(int map, std::vector<Value> values) {
  Object o;
  o.flags = kKindFrame;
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
    // Copy, unlike Get, leaves object 0 packed. Only a one-element array that refers to this very
    // frame counts as the root.
    const Object first = Copy(0);
    if ((first.flags & kKindMask) == kKindArray && first.slots.size() == 1 && first.slots[0].isObject &&
        first.slots[0].Index() == partFrame) {
      rootIndex_ = 0;
      return;
    }
  }
  // The root may get the last index here; Layout still places it first.
  rootIndex_ = Array(Value::Nil(), {Value::Object(partFrame)});
}

std::vector<uint32_t> PackageBuilder::Layout(uint32_t* directorySize) const {
  uint32_t dirSize = DirectoryLength(directory_);
  if (directorySize) *directorySize = dirSize;
  std::vector<uint32_t> offsets(objects_.size(), 0);
  uint32_t at = dirSize;
  auto place = [&](size_t i) {
    offsets[i] = at;
    // The distance from the start of the data area is what gets aligned, which is also how the
    // reader steps: after 23 bytes at distance 0 the next object goes to 24.
    at = dirSize + RoundUp8(at - dirSize + TrueSize(objects_[i]));
  };
  // The root opens the data area, where the part's offset of 0 points.
  if (rootIndex_ >= 0) place(static_cast<size_t>(rootIndex_));
  for (size_t i = 0; i < objects_.size(); ++i)
    if (static_cast<int>(i) != rootIndex_) place(i);
  return offsets;
}

std::vector<uint8_t> PackageBuilder::Write() const {
  // The limits are tested in 64 bits before Layout runs, whose 32-bit offsets would wrap without a
  // sign.
  uint64_t total = DirectoryLength(directory_);
  for (const Packed& p : objects_) {
    uint64_t size = p.form == Form::kWhole ? TrueSizeOf(whole_[p.first]) : TrueSize(p);
    bool raw = p.form == Form::kWhole ? whole_[p.first].raw : p.raw;
    // The header keeps the size in 24 bits. Raw bytes get no header built here and so are exempt.
    if (!raw && size > kMaxObjectSize)
      throw PackageLimitError("an object of " + std::to_string(size) + " bytes is more than a package object can hold (" +
                              std::to_string(kMaxObjectSize) + ")");
    total += (size + 7) & ~uint64_t{7};
  }
  if (total > 0xFFFFFFF0u) throw PackageLimitError("the package would pass 4 GB");
  // The length field has 16 bits: 32766 characters give 65534 bytes, and one more would give 65536
  // and wrap to 0.
  if (directory_.name.size() > 0x7FFE)
    throw PackageLimitError("a package name of " + std::to_string(directory_.name.size()) +
                            " characters is more than the directory can hold (32766)");
  uint32_t dirSize = 0;
  std::vector<uint32_t> offsets = Layout(&dirSize);
  uint32_t end = dirSize;
  // The largest end is sought over all objects because the one with the highest index may be the
  // root, which lies first.
  for (size_t i = 0; i < objects_.size(); ++i)
    end = std::max(end, dirSize + RoundUp8(offsets[i] - dirSize + TrueSize(objects_[i])));
  // Zero filling supplies the padding between objects and the name's terminator, which nothing
  // writes later.
  std::vector<uint8_t> out(end, 0);

  // An object at offset 128 is referred to as 129: offsets are multiples of 8, so the added 1
  // marks the word as a pointer and loses nothing. Other words pass unchanged, and a missing
  // object throws.
  auto refOf = [&](const Value& v) -> uint32_t {
    if (!v.isObject) return v.word;
    if (v.word >= objects_.size()) throw std::out_of_range("package writer: reference to a missing object");
    return offsets[v.word] + 1;
  };
  auto refOfWord = [&](uint32_t word) { return IsPointer(word) ? refOf(Value::Object(static_cast<int>(word >> 2))) : word; };
  auto putHeader = [&](uint32_t at, uint32_t size, uint8_t flags, uint32_t reserved, uint32_t classOrMap) {
    PutWord(out, at, (size << 8) | flags);
    PutWord(out, at + 4, reserved);
    PutWord(out, at + 8, classOrMap);
    return at + kHeaderSize;  // where the data starts
  };

  for (size_t i = 0; i < objects_.size(); ++i) {
    const Packed& packed = objects_[i];
    uint32_t at = offsets[i];
    if (packed.form == Form::kWhole) {
      const Object& o = whole_[packed.first];
      if (o.raw) {
        std::copy(o.bytes.begin(), o.bytes.end(), out.begin() + at);
        continue;
      }
      // An override changes only the size stated in the header. The object still occupies its true
      // size, so its neighbours don't move.
      uint32_t size = o.sizeOverride != 0 ? o.sizeOverride : static_cast<uint32_t>(TrueSizeOf(o));
      uint32_t p = putHeader(at, size, o.flags, o.reserved, refOf(o.classOrMap));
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
      std::copy(o.bytes.begin(), o.bytes.end(), out.begin() + p);
      continue;
    }
    if (packed.raw) {
      auto bytes = bytes_.begin() + packed.first;
      std::copy(bytes, bytes + packed.count, out.begin() + at);
      continue;
    }
    uint32_t p = putHeader(at, TrueSize(packed), packed.flags, 0, refOfWord(packed.classOrMap));
    if (packed.isSymbol) {
      PutWord(out, p, SymbolHash(SymbolName(packed).c_str()));
      p += 4;
    }
    if (packed.form == Form::kSlots) {
      for (auto slot = slots_.begin() + packed.first, last = slot + packed.count; slot != last; ++slot) {
        PutWord(out, p, refOfWord(*slot));
        p += 4;
      }
    } else {
      auto bytes = bytes_.begin() + packed.first;
      std::copy(bytes, bytes + packed.count, out.begin() + p);
    }
  }

  // The directory.
  const DirectoryOptions& d = directory_;
  for (size_t i = 0; i < kPackageSignatureLength; ++i)
    out[kPackageSignatureOffset + i] = i < d.signature.size() ? static_cast<uint8_t>(d.signature[i]) : 0;
  std::memcpy(out.data() + kPackageTypeOffset, "ZVR ", 4);
  PutWord(out, kPackageFlagsOffset, 0);
  PutWord(out, kPackageVersionOffset, 1);
  PutWord(out, kPackageCopyrightOffset, 0);  // none
  PutHalf(out, kPackageNameOffset, 0);       // name: offset in the variable data
  PutHalf(out, kPackageNameOffset + 2, static_cast<uint16_t>(d.name.size() * 2 + 2));  // and length in bytes
  // The overrides change only the stated fields and the file's final length; objects and refs keep
  // the offsets from Layout.
  uint32_t fileSize = d.fileSize ? *d.fileSize : end;
  PutWord(out, kPackageSizeOffset, d.packageSize ? *d.packageSize : end);
  PutWord(out, kDirectorySizeOffset, d.directorySize ? *d.directorySize : dirSize);
  PutWord(out, kPartCountOffset, 1);
  uint32_t dataLength = end - dirSize;
  constexpr uint32_t part = kPartEntriesOffset;
  PutWord(out, part + kPartOffsetField, 0);
  PutWord(out, part + kPartSizeField, dataLength);
  PutWord(out, part + kPartSize2Field, dataLength);  // uncompressed
  std::memcpy(out.data() + part + kPartTypeField, "form", 4);
  PutWord(out, part + kPartReservedField, 0);
  PutWord(out, part + kPartFlagsField, 0x81);  // a NewtonScript object part
  PutWord(out, part + kPartInfoField, 0);      // none
  PutWord(out, part + kPartCompressorField, 0);  // none
  for (size_t i = 0; i < d.name.size(); ++i)
    PutHalf(out, kVariableDataOffset + static_cast<uint32_t>(2 * i), static_cast<uint8_t>(d.name[i]));

  // Resizing comes last, since the writes above need the full layout in place. A smaller size cuts
  // the file and a larger one adds zeros.
  out.resize(fileSize, 0);
  return out;
}

}  // namespace zvr::pkg

// The package writer: an in-memory model of the objects of one package and
// its serialisation to a package0 file. nspack (the assembler) and nsc (the
// compiler) build packages through it; nsdump reads packages back with
// package_reader.h.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory/format.h"

namespace zvr::pkg {

// A slot value as it will be stored: either a plain Ref (integer, immediate,
// magic pointer; written as given) or a reference to another object of the
// same package, which the writer turns into a pointer Ref. Eight bytes, since
// a package holds millions of them.
struct Value {
  bool isObject = false;
  uint32_t word = kNil;  // the Ref, or when isObject the object's index

  static Value Ref(uint32_t r) { return Value{false, r}; }
  static Value Object(int index) { return Value{true, static_cast<uint32_t>(index)}; }
  static Value Int(int32_t v) { return Ref(IntToRef(v)); }
  static Value Nil() { return Ref(kNil); }
  static Value True() { return Ref(kTrue); }
  static Value Char(uint16_t code) { return Ref(CharToRef(code)); }

  int Index() const { return static_cast<int>(word); }  // of an object
};

// One object, as a caller gives it to the builder and as Get hands it out to
// be changed in place. For arrays and frames `slots` holds the elements or
// slot values; for binary objects `bytes` holds the data exactly as it is to
// be stored (big-endian units for strings and reals). For a symbol, `bytes`
// is the name and its terminating 0, and the writer prepends the hash.
struct Object {
  uint8_t flags = kKindBinary;  // the kind; other flags only in malformed packages
  uint32_t reserved = 0;       // the second header word, written as given
  Value classOrMap;            // class (binary, array) or frame map (frame)
  std::vector<Value> slots;
  std::vector<uint8_t> bytes;
  bool isSymbol = false;       // binary object of class kSymbolClassMark
  // For deliberately malformed packages: when non-zero, the size written in
  // the header instead of the true one (the data written stays as above).
  uint32_t sizeOverride = 0;
  // For deliberately malformed symbols: the hash written instead of the
  // SymbolHash of the name.
  std::optional<uint32_t> hashOverride;
  // A raw run of bytes: `bytes` is written as it stands, with no header
  // (still starting 8-byte aligned); a pointer to it designates its first byte.
  bool raw = false;
};

// A symbol object named name (not yet part of any package).
Object SymbolObject(const std::string& name);

// The directory fields that the writer fills in. The overrides exist to make
// deliberately malformed packages; a normal package leaves them unset.
struct DirectoryOptions {
  std::string name = "ZVR package";    // the package name string in the directory
  std::string signature = "package0";  // written as 8 bytes (cut or padded with 0)
  std::optional<uint32_t> packageSize;    // instead of the true file length
  std::optional<uint32_t> directorySize;  // instead of the true directory size
  std::optional<uint32_t> fileSize;       // cut or pad (with 0) the file; the package size field stays true
};

// What the package format can't hold: an object whose size passes the
// header's 24-bit size field, or a package beyond 32-bit offsets. Write
// throws it; the tools report it as a problem with the file.
inline constexpr uint32_t kMaxObjectSize = 0xFFFFFF;
class PackageLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The objects of one package. They are kept packed: a record of 16 bytes
// each, and their slots (a word each) or bytes in two runs shared by all, so
// that a package of millions of small objects takes about the memory of its
// file. An object that Get hands out, or one the packed form can't hold (an
// override, both slots and bytes, a plain pointer Ref), is kept whole as an
// Object instead.
class PackageBuilder {
 public:
  PackageBuilder();

  // Adds an object and returns its index. The objects are laid out in index
  // order; the first object added must be the root array whose element 0 is
  // the part frame (see SetPartFrame).
  int Add(Object object);
  // Adds a place for an object that Set fills in later (until then an empty
  // binary object of class nil), and returns its index.
  int Reserve();
  // Replaces object `index` with `object`.
  void Set(int index, Object object);
  // Object `index` to be changed in place: from now on it is kept whole, and
  // the reference stays valid as objects are added.
  Object& Get(int index);
  // A copy of object `index` as it stands.
  Object Copy(int index) const;
  int Count() const;

  // Convenience constructors. Symbols are shared: one object per distinct
  // spelling within the package.
  int Symbol(const std::string& name);
  int String(const std::u16string& text, bool terminated = true);
  int Real(double value);
  int Binary(Value cls, std::vector<uint8_t> bytes);
  int Array(Value cls, std::vector<Value> elements);
  // A frame map array: element 0 supermap (nil here), then the names;
  // class is the integer 0 unless given.
  int Map(const std::vector<std::string>& names, Value cls = Value::Int(0));
  // A frame with its own new map.
  int Frame(const std::vector<std::pair<std::string, Value>>& slots);
  // A frame that uses an existing map.
  int FrameWithMap(int map, std::vector<Value> values);

  // Makes object 0 the root array [partFrame] (class nil) if no root exists
  // yet; the part frame is given by index.
  void SetPartFrame(int partFrame);

  // Serialises: the directory (signature "package0", sizes, one part entry),
  // then the objects, 8-byte aligned, big-endian, pointer Refs relocated to
  // file offsets + 1. Throws PackageLimitError for what the format can't hold.
  std::vector<uint8_t> Write() const;

  // The directory's name and the malformed-package overrides.
  DirectoryOptions& Directory() { return directory_; }

  // The file offset at which each object (by index) will be written, as
  // Write lays them out; the directory size comes first.
  std::vector<uint32_t> Layout(uint32_t* directorySize = nullptr) const;

 private:
  // An object as it is kept: its header fields, and where its slots lie in
  // slots_ or its bytes in bytes_; or its index in whole_. A word is a slot
  // as it will be written, but for an object its index as a pointer Ref,
  // which Write turns into the object's offset.
  enum class Form : uint8_t { kSlots, kBytes, kWhole };
  struct Packed {
    uint32_t classOrMap = kNil;  // the word
    uint32_t first = 0;          // in slots_, bytes_ or whole_, by form
    uint32_t count = 0;          // of slots or bytes
    uint8_t flags = kKindBinary;
    Form form = Form::kBytes;
    bool isSymbol = false;
    bool raw = false;
  };

  Packed Pack(Object object);
  Packed KeepWhole(Object object);
  const Packed& At(int index) const;
  uint32_t TrueSize(const Packed& p) const;
  std::string SymbolName(const Packed& p) const;

  // Deques, so that growing never copies what is already kept.
  std::deque<Packed> objects_;
  std::deque<uint32_t> slots_;
  std::deque<uint8_t> bytes_;
  std::deque<Object> whole_;
  std::unordered_map<std::string, int> symbols_;  // spelling -> object index
  int rootIndex_ = -1;  // the root made by SetPartFrame, laid out first
  DirectoryOptions directory_;
};

}  // namespace zvr::pkg

// Test support: puts the machine's global state back to a known start (a
// fresh heap, empty stacks, nil roots) and builds heap objects for unit tests.
// Header-only; every unit test that touches the heap starts with ResetMachine
// or derives its fixture from MachineTest.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "globals/igfn.h"
#include "interp/global_env.h"
#include "interp/stacks.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "memory/ref.h"
#include "objects/frames.h"
#include "objects/symbols.h"
#include "package/loader.h"
#include "startup/fatal.h"

namespace zvr::test {

// Releases any heap and package blocks, makes a heap of heapSize bytes, empties
// both stacks, sets the scratch registers and both global frames to nil (or
// builds the global environment when withGlobals), and clears the option G
// flag, the break request and the lookup results.
//
// It also turns off the collection at every allocation, even in the
// ZVR_GC_STRESS build: unit tests usually keep the objects they build in
// locals, which a collection would leave stale or collect. A test of
// protection across allocation turns it on with StressCollections(true), in
// every build, once its Refs live in roots.
inline void ResetMachine(uint32_t heapSize = 8192, bool withGlobals = false) {
  gStressCollections = false;
  ReleaseHeap();
  ReleasePackages();
  EmptyRefStack();
  gDepth = -1;
  gCached = {nullptr, 0, 0, 0, 0, 0, kNil, kNil};
  for (Ref& scratch : gScratch) scratch = kNil;
  gGlobalVariables = kNil;
  gGlobalFunctions = kNil;
  gGCMessages = false;
  gBreakRequested = 0;
  gSlotFound = false;
  gFoundInFrame = kNil;
  InvalidateAddressCaches();
  if (!CreateHeap(heapSize)) ADD_FAILURE() << "CreateHeap(" << heapSize << ") failed";
  if (withGlobals) CreateGlobalEnvironment();
}

inline void StressCollections(bool on) { gStressCollections = on; }
#ifdef ZVR_GC_STRESS
inline constexpr bool kStressCollectionsByDefault = true;
#else
inline constexpr bool kStressCollectionsByDefault = false;
#endif

// A fixture whose every test starts on a fresh 8192-byte heap without globals.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachine(); }
  void TearDown() override {
    gStressCollections = kStressCollectionsByDefault;
    EmptyRefStack();
    gDepth = -1;
  }
};

// ---- Builders -----------------------------------------------------------
// Each builder keeps the Refs it was given on the Ref stack while it
// allocates, so its result is correct even when a collection runs meanwhile.
// Refs that the caller keeps in locals stay valid only while no collection
// moves anything: in a heap without garbage (the usual test) a collection
// moves nothing; otherwise push them on the Ref stack yourself. The Ref
// stack holds 32 entries, which bounds the slots of one built object (less
// what the test itself keeps there).

// The data length of a symbol object named text.
inline uint32_t SymbolDataLength(const char* text) { return static_cast<uint32_t>(std::strlen(text)) + 5; }

// Makes object, a binary of SymbolDataLength(text) bytes, the symbol text:
// the symbol class mark, the hash, the name and its terminating 0. Told to
// the symbol index as the machine's own stores into binaries are.
inline Ref FillSymbol(uint32_t object, const char* text) {
  SetClassOrMap(object, kSymbolClassMark);
  uint32_t hash = SymbolHash(text);
  std::memcpy(DataAddress(object), &hash, 4);
  std::memcpy(DataAddress(object) + 4, text, std::strlen(text) + 1);
  NoteBinaryStore(object);
  return PointerToRef(object);
}

// A new heap symbol object named text, never a shared one (InternSymbol
// returns the first in heap order; this one always allocates).
inline Ref NewSymbol(const char* text) { return FillSymbol(AllocateObject(SymbolDataLength(text), kKindBinary), text); }

// A new binary object of length bytes (zeroed) and class cls.
inline Ref NewBinary(uint32_t length, Ref cls = kNil) {
  PushRef(cls);
  uint32_t object = AllocateObject(length, kKindBinary);
  SetClassOrMap(object, PopRef());
  std::memset(DataAddress(object), 0, length);
  return PointerToRef(object);
}

// A new slotted object (array or frame) holding slots, class or map cls.
inline Ref NewSlotted(uint8_t kind, const std::vector<Ref>& slots, Ref cls) {
  int base = gRefTop + 1;
  for (Ref slot : slots) PushRef(slot);
  PushRef(cls);
  uint32_t object = AllocateObject(4 * static_cast<uint32_t>(slots.size()), kind);
  SetClassOrMap(object, PopRef());
  for (size_t i = 0; i < slots.size(); ++i) SetObjectSlot(object, static_cast<uint32_t>(i), gRefStack[base + i]);
  gRefTop = static_cast<int16_t>(base - 1);
  return PointerToRef(object);
}

inline Ref NewArray(const std::vector<Ref>& slots, Ref cls = kNil) { return NewSlotted(kKindArray, slots, cls); }

// A frame map [supermap, names...] of interned symbols; class word cls.
inline Ref NewMap(std::initializer_list<const char*> names, Ref supermap = kNil, Ref cls = kNil) {
  int base = gRefTop + 1;
  PushRef(supermap);
  for (const char* name : names) PushRef(InternSymbol(name));
  std::vector<Ref> elements(gRefStack + base, gRefStack + gRefTop + 1);
  Ref map = NewArray(elements, cls);
  gRefTop = static_cast<int16_t>(base - 1);
  return map;
}

// A frame on map with the given slot values (no check that they agree).
inline Ref NewFrameWithMap(Ref map, const std::vector<Ref>& values) { return NewSlotted(kKindFrame, values, map); }

// A frame with a fresh map [nil, names...] and the given values.
inline Ref NewFrame(std::initializer_list<const char*> names, const std::vector<Ref>& values) {
  int base = gRefTop + 1;
  for (Ref value : values) PushRef(value);
  Ref map = NewMap(names);
  std::vector<Ref> held(gRefStack + base, gRefStack + gRefTop + 1);
  gRefTop = static_cast<int16_t>(base - 1);
  return NewFrameWithMap(map, held);
}

// A string of the bytes of text, with its terminating unit 0, class the
// interned symbol String.
inline Ref NewString(const char* text) {
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  Ref string = NewBinary(2 * (length + 1), InternSymbol("String"));
  uint8_t* data = DataAddress(RefToPointer(string));
  for (uint32_t i = 0; i < length; ++i) data[2 * i + 1] = static_cast<uint8_t>(text[i]);
  return string;
}

// A read-only package block made in memory (window 2 + its index), for tests
// that need package objects without a package file: objects are appended one
// after another, 8-byte aligned, and the package counts as loaded (its remove
// frame is a root). ResetMachine releases it.
class FakePackage {
 public:
  explicit FakePackage(uint32_t capacity = 4096) {
    index_ = gPackageCount++;
    block_ = static_cast<uint8_t*>(std::aligned_alloc(8, RoundUp8(capacity)));
    std::memset(block_, 0, RoundUp8(capacity));
    SetWindowHost(kFirstPackageWindow + index_, block_);
    gPackages[index_] = {block_, WindowBase(kFirstPackageWindow + index_), 0, kNil};
    capacity_ = capacity;
  }
  // An array, frame or binary object; slots become the data of a slotted one.
  Ref Add(uint8_t flags, Ref cls, const std::vector<Ref>& slots = {}) {
    uint32_t object = Place(4 * static_cast<uint32_t>(slots.size()), flags);
    SetClassOrMap(object, cls);
    for (size_t i = 0; i < slots.size(); ++i) SetObjectSlot(object, static_cast<uint32_t>(i), slots[i]);
    return PointerToRef(object);
  }
  Ref AddSymbol(const char* text) { return FillSymbol(Place(SymbolDataLength(text), kKindBinary), text); }
  int index() const { return index_; }

 private:
  uint32_t Place(uint32_t dataLength, uint8_t flags) {
    PackageEntry& entry = gPackages[index_];
    uint32_t object = entry.base + entry.length;
    if (entry.length + RoundUp8(dataLength + kHeaderSize) > capacity_) {
      ADD_FAILURE() << "FakePackage full";
      std::abort();
    }
    WriteWord(object, ((dataLength + kHeaderSize) << 8) | flags);
    entry.length += RoundUp8(dataLength + kHeaderSize);
    return object;
  }
  int index_;
  uint8_t* block_;
  uint32_t capacity_;
};

// Every heap object's address, in heap order.
inline std::vector<uint32_t> HeapObjects() {
  std::vector<uint32_t> objects;
  for (uint32_t object = FirstObject(); object != 0; object = NextObject(object)) objects.push_back(object);
  return objects;
}

}  // namespace zvr::test

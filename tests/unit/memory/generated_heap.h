// Generated heaps for the tests that run an operation on the heap beside its
// reference algorithm (the collector, resizes): a small read-only package, a
// heap of random objects whose Ref fields designate heap and package objects
// or hold other values, random roots, and snapshots of the whole machine
// state, so that both algorithms start from the same bytes and what they
// leave can be compared byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/machine_fixture.h"

namespace zvr::generated {

// ---- Machine state snapshots ---------------------------------------------

struct State {
  std::vector<uint8_t> heap;  // from heap start to the allocation pointer, or to heap end
  uint32_t allocationPointer;
  std::vector<Ref> refStack;
  std::vector<CallRecord> functions;
  Ref scratch[3];
  std::vector<Ref> removeFrames;
  Ref globals, functionsFrame;
  std::vector<uint8_t> package;
  CachedFunction cached;
};

// The heap's bytes up to the allocation pointer, or every byte up to heap
// end when wholeHeap (the bytes above the allocation pointer are the same
// after two resizes, though not after two collections, which leave different
// garbage there).
inline State Capture(bool wholeHeap = false) {
  State s;
  s.allocationPointer = gAllocationPointer;
  const uint32_t end = wholeHeap ? gHeapEnd : gAllocationPointer;
  s.heap.assign(HostAddress(gHeapStart), HostAddress(gHeapStart) + (end - gHeapStart));
  s.refStack.assign(gRefStack, gRefStack + gRefTop + 1);
  s.functions.assign(gFunctionStack, gFunctionStack + gDepth + 1);
  for (int i = 0; i < 3; ++i) s.scratch[i] = gScratch[i];
  for (int i = 0; i < gPackageCount; ++i) s.removeFrames.push_back(gPackages[i].removeFrame);
  s.globals = gGlobalVariables;
  s.functionsFrame = gGlobalFunctions;
  if (gPackageCount > 0) s.package.assign(gPackages[0].block, gPackages[0].block + gPackages[0].length);
  s.cached = gCached;
  return s;
}

inline void Restore(const State& s) {
  gAllocationPointer = s.allocationPointer;
  if (!s.heap.empty()) std::memcpy(HostAddress(gHeapStart), s.heap.data(), s.heap.size());
  gRefTop = static_cast<int16_t>(s.refStack.size() - 1);
  std::copy(s.refStack.begin(), s.refStack.end(), gRefStack);
  gDepth = static_cast<int16_t>(s.functions.size() - 1);
  std::copy(s.functions.begin(), s.functions.end(), gFunctionStack);
  for (int i = 0; i < 3; ++i) gScratch[i] = s.scratch[i];
  for (int i = 0; i < gPackageCount; ++i) gPackages[i].removeFrame = s.removeFrames[i];
  gGlobalVariables = s.globals;
  gGlobalFunctions = s.functionsFrame;
  gCached = s.cached;
}

inline void ExpectSameState(const State& expected, const State& actual, const std::string& where) {
  ASSERT_EQ(expected.allocationPointer, actual.allocationPointer) << where;
  ASSERT_EQ(expected.heap.size(), actual.heap.size()) << where;
  for (size_t i = 0; i < expected.heap.size(); ++i)
    ASSERT_EQ(expected.heap[i], actual.heap[i]) << where << ": heap byte " << i;
  EXPECT_EQ(expected.refStack, actual.refStack) << where;
  ASSERT_EQ(expected.functions.size(), actual.functions.size()) << where;
  for (size_t i = 0; i < expected.functions.size(); ++i) {
    const CallRecord& e = expected.functions[i];
    const CallRecord& a = actual.functions[i];
    EXPECT_TRUE(e.function == a.function && e.pc == a.pc && e.argFrame == a.argFrame && e.receiver == a.receiver &&
                e.implementor == a.implementor && e.name == a.name)
        << where << ": call record " << i;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(expected.scratch[i], actual.scratch[i]) << where;
  EXPECT_EQ(expected.removeFrames, actual.removeFrames) << where;
  EXPECT_EQ(expected.globals, actual.globals) << where;
  EXPECT_EQ(expected.functionsFrame, actual.functionsFrame) << where;
  EXPECT_EQ(expected.package, actual.package) << where;
  const CachedFunction& e = expected.cached;
  const CachedFunction& a = actual.cached;
  EXPECT_TRUE(e.code == a.code && e.codeLength == a.codeLength && e.literals == a.literals &&
              e.literalCount == a.literalCount && e.argFrame == a.argFrame && e.argFrameSlots == a.argFrameSlots)
      << where << ": cached pointers";
}

// ---- Generated heaps -----------------------------------------------------

// A package block in window 2 with a few read-only objects.
struct FakePackage {
  std::vector<Ref> objects;
};

inline FakePackage InstallFakePackage() {
  constexpr uint32_t kLength = 128;
  auto* block = static_cast<uint8_t*>(std::aligned_alloc(8, kLength));
  std::memset(block, 0x5A, kLength);
  SetWindowHost(kFirstPackageWindow, block);
  const uint32_t base = WindowBase(kFirstPackageWindow);
  gPackages[0] = {block, base, kLength, kNil};
  gPackageCount = 1;
  FakePackage package;
  // A frame of two slots, an array of one, a symbol.
  uint32_t offsets[] = {0, 24, 40};
  WriteWord(base + 0, (20u << 8) | kKindFrame);
  WriteWord(base + 24, (16u << 8) | kKindArray);
  WriteWord(base + 40, (20u << 8) | kKindBinary);
  SetClassOrMap(base + 0, PointerToRef(base + 24));
  SetObjectSlot(base + 0, 0, IntToRef(1));
  SetObjectSlot(base + 0, 1, kNil);
  SetClassOrMap(base + 24, kNil);
  SetObjectSlot(base + 24, 0, kNil);
  SetClassOrMap(base + 40, kSymbolClassMark);
  std::memcpy(HostAddress(base + 52), "\0\0\0\0abc", 8);
  for (uint32_t offset : offsets) package.objects.push_back(PointerToRef(base + offset));
  return package;
}

class HeapGenerator {
 public:
  HeapGenerator(uint32_t seed, const FakePackage& package) : rng_(seed), package_(package) {}

  // Lays out count objects directly in the heap (no allocation, so no
  // collection runs while the heap is built), then fills their Refs.
  // linkChance is the percentage of Ref fields that designate heap objects.
  // With strayWords, a Ref field that designates no object may also hold a
  // word that only looks like one: an integer, an immediate or a magic
  // pointer with the bits of a heap address, or a pointer Ref to a heap
  // address where no object begins (up to heap end). Nothing the machine
  // makes holds the last kind, and the collector must not see it, but a
  // rewrite of the Refs must treat every word exactly. With downward, an
  // object's fields designate only objects at or below it, as in a heap
  // where nothing was stored into an object after the objects above it were
  // made.
  void Build(uint32_t count, int linkChance, bool strayWords = false, bool downward = false) {
    objects_.clear();
    strayWords_ = strayWords;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t flags = PickFlags();
      uint32_t length = flags == kKindBinary ? Uniform(0, 40) : 4 * Uniform(0, 8) + (Chance(5) ? Uniform(1, 3) : 0);
      uint32_t size = length + kHeaderSize;
      if (RoundUp8(gAllocationPointer + size) >= gHeapEnd) break;
      uint32_t object = gAllocationPointer;
      for (uint32_t b = 0; b < RoundUp8(size); ++b) *HostAddress(object + b) = static_cast<uint8_t>(rng_());
      WriteWord(object, (size << 8) | flags);
      gAllocationPointer = RoundUp8(object + size);
      objects_.push_back(object);
    }
    for (size_t index = 0; index < objects_.size(); ++index) {
      const uint32_t object = objects_[index];
      ceiling_ = downward ? static_cast<uint32_t>(index) + 1 : 0;
      uint8_t kind = ObjectKind(object);
      if (kind == kKindArray || kind == kKindFrame) {
        for (uint32_t i = 0; i < SlotCount(object); ++i) SetObjectSlot(object, i, RandomRef(linkChance));
        SetClassOrMap(object, RandomRef(linkChance));
      } else if (kind == kKindBinary) {
        if (Chance(20)) {
          SetClassOrMap(object, kSymbolClassMark);
        } else {
          SetClassOrMap(object, RandomRef(linkChance));
        }
      } else {
        // Words that would be Refs in an array, which no walk may take for
        // Refs in an object of another kind.
        for (uint32_t offset = 8; offset + 4 <= ObjectSize(object); offset += 4)
          WriteWord(object + offset, RandomRef(linkChance));
      }
    }
    strayWords_ = false;
    ceiling_ = 0;
  }

  // Fills every root with values of which about rootChance percent designate
  // heap objects, restricted to objects [low, high) of the heap's objects.
  void FillRoots(int rootChance, uint32_t low, uint32_t high) {
    low_ = low;
    high_ = high;
    EmptyRefStack();
    for (uint32_t n = Uniform(0, 12); n > 0; --n) PushRef(RandomRef(rootChance, true));
    gDepth = static_cast<int16_t>(Uniform(0, 4)) - 1;
    for (int i = 0; i <= gDepth; ++i) {
      gFunctionStack[i] = {RandomRef(rootChance, true), static_cast<uint16_t>(Uniform(0, 100)), RandomRef(rootChance, true),
                           RandomRef(rootChance, true),  RandomRef(rootChance, true), RandomRef(rootChance, true)};
    }
    for (Ref& s : gScratch) s = RandomRef(rootChance, true);
    gPackages[0].removeFrame = RandomRef(rootChance, true);
    gGlobalVariables = RandomRef(rootChance, true);
    gGlobalFunctions = RandomRef(rootChance, true);
    low_ = 0;
    high_ = 0;
  }

  const std::vector<uint32_t>& objects() const { return objects_; }
  uint32_t Uniform(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng_); }
  bool Chance(int percent) { return static_cast<int>(Uniform(0, 99)) < percent; }

 private:
  uint8_t PickFlags() {
    uint32_t r = Uniform(0, 99);
    if (r < 35) return kKindBinary;
    if (r < 65) return kKindArray;
    if (r < 95) return kKindFrame;
    static const uint8_t kOthers[] = {0x42, 0x00, 0x4F, 0x1F, 0x50};
    return kOthers[Uniform(0, 4)];
  }

  Ref RandomRef(int linkChance, bool restricted = false) {
    if (!objects_.empty() && Chance(linkChance)) {
      uint32_t low = 0, high = static_cast<uint32_t>(objects_.size());
      if (ceiling_ != 0) high = std::min(ceiling_, high);
      if (restricted && high_ > low_) {
        low = low_;
        high = std::min(high_, high);
      }
      return PointerToRef(objects_[Uniform(low, high - 1)]);
    }
    if (strayWords_ && Chance(30)) {
      // A heap address up to heap end, with any low two bits.
      const uint32_t address = gHeapStart + Uniform(0, gHeapEnd - gHeapStart);
      return (address & ~3u) | Uniform(0, 3);
    }
    switch (Uniform(0, 6)) {
      case 0: return IntToRef(static_cast<int32_t>(Uniform(0, 1000)) - 500);
      case 1: return CharToRef(static_cast<uint16_t>(Uniform(0, 0xFFFF)));
      case 2: return (Uniform(0, 0x3FFFFFFF) << 2) | 3;  // a magic pointer
      case 3: return package_.objects[Uniform(0, static_cast<uint32_t>(package_.objects.size()) - 1)];
      case 4: return kTrue;
      default: return kNil;
    }
  }

  std::mt19937 rng_;
  const FakePackage& package_;
  std::vector<uint32_t> objects_;
  uint32_t low_ = 0, high_ = 0;
  uint32_t ceiling_ = 0;  // while nonzero, heap Refs designate only objects [0, ceiling_)
  bool strayWords_ = false;
};

}  // namespace zvr::generated

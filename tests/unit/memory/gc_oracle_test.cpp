// The collector against its reference algorithm: marking in repeated passes,
// then closing up each garbage run in turn and replacing the Refs of every
// moved object one by one with a full rewrite of the heap and the roots. On
// many generated heaps both must leave the same bytes below the allocation
// pointer, the same allocation pointer, the same roots and untouched package
// bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "support/machine_fixture.h"

namespace zvr {
namespace {

using test::ResetMachine;

// ---- The reference algorithm, literally --------------------------------

namespace oracle {

uint32_t First() { return gHeapStart != gAllocationPointer ? gHeapStart : 0; }
uint32_t Next(uint32_t object) {
  uint32_t next = RoundUp8(object + ObjectSize(object));
  return next < gAllocationPointer ? next : 0;
}
bool Marked(uint32_t object) { return (*HostAddress(object) & 0x80) != 0; }

void MarkRef(Ref ref) {
  if (IsInHeap(ref)) *HostAddress(RefToPointer(ref)) |= 0x80;
}

void Replace(Ref& field, Ref oldRef, Ref newRef) {
  if (field == oldRef) field = newRef;
}

// ReplaceRef ends with RefreshCachedPointers. In the middle of a compaction
// the function stack may still hold Refs of objects not yet rewritten, whose
// old places hold other bytes by then; only the refresh after the last
// replacement leaves a trace, so the oracle makes that one alone, at the end
// of the collection. The collection refreshes even when nothing moved (the
// objects the cache designated may have been freed), so that refresh is
// unconditional.

void ReplaceRef(Ref oldRef, Ref newRef) {
  for (uint32_t object = First(); object != 0; object = Next(object)) {
    uint8_t kind = *HostAddress(object) & 0x5F;
    if (kind == 0x41 || kind == 0x43) {
      for (uint32_t i = 0; i < SlotCount(object); ++i)
        if (ObjectSlot(object, i) == oldRef) SetObjectSlot(object, i, newRef);
    }
    if (kind == 0x41 || kind == 0x43 || kind == 0x40)
      if (ClassOrMap(object) == oldRef) SetClassOrMap(object, newRef);
  }
  for (int i = 0; i <= gRefTop; ++i) Replace(gRefStack[i], oldRef, newRef);
  for (int i = 0; i <= gDepth; ++i) {
    CallRecord& r = gFunctionStack[i];
    Replace(r.function, oldRef, newRef);
    Replace(r.argFrame, oldRef, newRef);
    Replace(r.receiver, oldRef, newRef);
    Replace(r.implementor, oldRef, newRef);
    Replace(r.name, oldRef, newRef);
  }
  for (Ref& s : gScratch) Replace(s, oldRef, newRef);
  for (int i = 0; i < gPackageCount; ++i) Replace(gPackages[i].removeFrame, oldRef, newRef);
  Replace(gGlobalVariables, oldRef, newRef);
  Replace(gGlobalFunctions, oldRef, newRef);
}

// Returns the number of marking passes.
int Collect() {
  for (int i = 0; i <= gRefTop; ++i) MarkRef(gRefStack[i]);
  for (int i = 0; i <= gDepth; ++i) {
    const CallRecord& r = gFunctionStack[i];
    MarkRef(r.function);
    MarkRef(r.argFrame);
    MarkRef(r.receiver);
    MarkRef(r.implementor);
    MarkRef(r.name);
  }
  MarkRef(gGlobalVariables);
  MarkRef(gGlobalFunctions);
  for (Ref s : gScratch) MarkRef(s);
  for (int i = 0; i < gPackageCount; ++i) MarkRef(gPackages[i].removeFrame);

  int passes = 0;
  for (bool done = false; !done;) {
    done = true;
    ++passes;
    for (uint32_t object = First(); object != 0; object = Next(object)) {
      uint8_t flags = *HostAddress(object);
      if ((flags & 0x80) == 0 || (flags & 0x20) != 0) continue;
      done = false;
      uint8_t kind = flags & 0x7F;
      if (kind == 0x43 || kind == 0x41) {
        for (uint32_t i = 0; i < SlotCount(object); ++i) MarkRef(ObjectSlot(object, i));
        MarkRef(ClassOrMap(object));
      } else if (kind == 0x40) {
        MarkRef(ClassOrMap(object));
      }
      *HostAddress(object) |= 0x20;
    }
  }

  uint32_t p = First();
  while (p != 0) {
    if (Marked(p)) {
      p = Next(p);
      continue;
    }
    uint32_t start = p;
    while (p != 0 && !Marked(p)) p = Next(p);
    uint32_t end = p != 0 ? p : gAllocationPointer;
    uint32_t gap = end - start;
    if (p != 0) std::memmove(HostAddress(start), HostAddress(p), gAllocationPointer - p);
    gAllocationPointer -= gap;
    if (start >= gAllocationPointer) break;
    for (uint32_t q = start; q != 0; q = Next(q))
      if (Marked(q)) ReplaceRef(PointerToRef(q) + gap, PointerToRef(q));
    p = Next(start);
  }
  for (uint32_t object = First(); object != 0; object = Next(object)) *HostAddress(object) &= 0x5F;
  RefreshCachedPointers();
  return passes;
}

}  // namespace oracle

// ---- Machine state snapshots ---------------------------------------------

struct State {
  std::vector<uint8_t> heap;  // heap start to the allocation pointer
  uint32_t allocationPointer;
  std::vector<Ref> refStack;
  std::vector<CallRecord> functions;
  Ref scratch[3];
  std::vector<Ref> removeFrames;
  Ref globals, functionsFrame;
  std::vector<uint8_t> package;
  CachedFunction cached;
};


State Capture() {
  State s;
  s.allocationPointer = gAllocationPointer;
  s.heap.assign(HostAddress(gHeapStart), HostAddress(gHeapStart) + (gAllocationPointer - gHeapStart));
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

void Restore(const State& s) {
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

void ExpectSameState(const State& expected, const State& actual, const std::string& where) {
  ASSERT_EQ(expected.allocationPointer, actual.allocationPointer) << where;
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

FakePackage InstallFakePackage() {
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
  void Build(uint32_t count, int linkChance) {
    objects_.clear();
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
    for (uint32_t object : objects_) {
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
      }
    }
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
      if (restricted && high_ > low_) {
        low = low_;
        high = std::min(high_, high);
      }
      return PointerToRef(objects_[Uniform(low, high - 1)]);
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
};

// Runs the reference algorithm and the collector on the same machine state and
// compares what they leave.
void CompareCollections(const std::string& where) {
  State before = Capture();
  oracle::Collect();
  State expected = Capture();
  Restore(before);
  GCEntryPoint();
  State actual = Capture();
  ExpectSameState(expected, actual, where);
}

TEST(CollectorOracleTest, GeneratedHeapsMatchTheReferenceAlgorithm) {
  // The reference algorithm is quadratic: large heaps are few and sparse.
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 pick(seed);
    const bool large = seed % 50 == 0;
    uint32_t heapSize = large ? 65535 : 256 + pick() % 8000;
    ResetMachine(heapSize);
    FakePackage package = InstallFakePackage();
    HeapGenerator generator(seed, package);
    uint32_t count = generator.Uniform(0, large ? 900 : 250);
    int linkChance = static_cast<int>(generator.Uniform(0, 60));
    generator.Build(count, linkChance);
    // Roots anywhere, or only in the bottom, middle or top third, so that the
    // garbage runs fall at the top, the bottom or around the middle.
    uint32_t n = static_cast<uint32_t>(generator.objects().size());
    uint32_t third = n / 3;
    uint32_t low = 0, high = 0;
    switch (seed % 4) {
      case 1: low = 0, high = third; break;
      case 2: low = third, high = 2 * third; break;
      case 3: low = 2 * third, high = n; break;
      default: break;
    }
    generator.FillRoots(static_cast<int>(generator.Uniform(5, 70)), low, high);
    CompareCollections("seed " + std::to_string(seed));
    if (::testing::Test::HasFatalFailure()) return;
    // A second collection over the survivors, with part of the roots dropped.
    gRefTop = static_cast<int16_t>(gRefTop / 2);
    gScratch[1] = kNil;
    CompareCollections("seed " + std::to_string(seed) + ", second collection");
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A one-slot array of class nil holding the next, each below the one that
// holds it: the reference marks it in n + 1 passes; both agree on the result.
TEST(CollectorOracleTest, DownwardChainWithGarbageBetween) {
  ResetMachine(8192);
  constexpr int kLength = 20;
  std::vector<Ref> chain;
  for (int i = 0; i < kLength; ++i) {
    test::NewBinary(3);  // garbage between the links
    chain.push_back(test::NewArray({i == 0 ? kNil : chain.back()}));
  }
  PushRef(chain.back());
  State before = Capture();
  EXPECT_EQ(oracle::Collect(), kLength + 1);
  State expected = Capture();
  Restore(before);
  GCEntryPoint();
  ExpectSameState(expected, Capture(), "downward chain");
  EXPECT_EQ(gAllocationPointer, gHeapStart + 16 * kLength);
}

TEST(CollectorOracleTest, CyclesAndSelfReferences) {
  ResetMachine(4096);
  test::NewBinary(9);
  Ref a = test::NewArray({kNil, kNil});
  test::NewBinary(1);
  Ref b = test::NewArray({a, kNil});
  SetObjectSlot(RefToPointer(a), 0, b);
  SetObjectSlot(RefToPointer(a), 1, a);
  SetClassOrMap(RefToPointer(b), b);
  test::NewArray({a, b});  // garbage that refers to survivors
  PushRef(a);
  CompareCollections("cycle");
  Ref movedA = PeekRef(0);
  Ref movedB = ObjectSlot(RefToPointer(movedA), 0);
  EXPECT_EQ(ObjectSlot(RefToPointer(movedA), 1), movedA);
  EXPECT_EQ(ClassOrMap(RefToPointer(movedB)), movedB);
  EXPECT_EQ(gAllocationPointer, gHeapStart + 48);
}

}  // namespace
}  // namespace zvr

// The collector against its reference algorithm: marking in repeated passes,
// then closing up each garbage run in turn and replacing the Refs of every
// moved object one by one with a full rewrite of the heap and the roots. On
// many generated heaps both must leave the same bytes below the allocation
// pointer, the same allocation pointer, the same roots and untouched package
// bytes.
#include <gtest/gtest.h>

#include <vector>

#include "generated_heap.h"
#include "support/machine_fixture.h"

namespace zvr {
namespace {

using generated::Capture;
using generated::ExpectSameState;
using generated::FakePackage;
using generated::HeapGenerator;
using generated::InstallFakePackage;
using generated::Restore;
using generated::State;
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
    // (An empty Ref stack stays empty: its entry 0 holds what an earlier
    // heap left there.)
    if (gRefTop > 0) gRefTop = static_cast<int16_t>(gRefTop / 2);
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

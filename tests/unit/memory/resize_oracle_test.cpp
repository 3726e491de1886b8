// ResizeObject and ShiftRefs against their reference algorithm: the resize
// step by step, and a shift that tests every Ref field of every heap object
// and every root on its own (IsInHeap and not below the limit). On generated
// heaps, with resizes of random objects to random lengths (shrinking,
// growing within the padding, growing into the free bytes up to all of them,
// growing past them so that the heap collects first, and at every resize
// in the collect-at-every-resize mode) and stores into random objects
// between them, both must leave every byte of the heap, the allocation
// pointer, every root and the cached pointers alike. The heaps' Refs
// designate any object, or only lower ones as where nothing was stored into
// an older object, so that the shift finds stretches it can go over unwalked
// and stretches that a store changed. The word test of the shift is compared
// with its definition at the edges of the heap and of the limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "generated_heap.h"
#include "memory/heap_rewrite.h"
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
using test::HeapObjects;
using test::ResetMachine;

// ---- The reference algorithm, literally --------------------------------

namespace reference {

void Shift(Ref& field, Ref limit, uint32_t offset) {
  if (IsInHeap(field) && field >= limit) field += offset;
}

void ShiftField(uint32_t address, Ref limit, uint32_t offset) {
  Ref field = ReadWord(address);
  Shift(field, limit, offset);
  WriteWord(address, field);
}

// Every heap object in heap order (for arrays and frames the slots first,
// then the class or map word; for binary objects the class word), the Ref
// stack, the function stack, the scratch registers, the remove frames, the
// cached pointers, the global frames.
void ShiftRefs(Ref limit, int32_t delta) {
  const uint32_t offset = static_cast<uint32_t>(delta);
  for (uint32_t object = FirstObject(); object != 0; object = NextObject(object)) {
    const uint8_t kind = ObjectFlags(object) & 0x5F;
    if (kind == 0x41 || kind == 0x43) {
      for (uint32_t i = 0; i < SlotCount(object); ++i) ShiftField(object + kHeaderSize + 4 * i, limit, offset);
    }
    if (kind == 0x41 || kind == 0x43 || kind == 0x40) ShiftField(object + 8, limit, offset);
  }
  for (int i = 0; i <= gRefTop; ++i) Shift(gRefStack[i], limit, offset);
  for (int i = 0; i <= gDepth; ++i) {
    CallRecord& r = gFunctionStack[i];
    Shift(r.function, limit, offset);
    Shift(r.argFrame, limit, offset);
    Shift(r.receiver, limit, offset);
    Shift(r.implementor, limit, offset);
    Shift(r.name, limit, offset);
  }
  for (Ref& s : gScratch) Shift(s, limit, offset);
  for (int i = 0; i < gPackageCount; ++i) Shift(gPackages[i].removeFrame, limit, offset);
  RefreshCachedPointers();
  Shift(gGlobalVariables, limit, offset);
  Shift(gGlobalFunctions, limit, offset);
}

uint32_t Following(uint32_t object) {
  const uint32_t next = NextObject(object);
  return next != 0 ? next : gAllocationPointer;
}

// The caller makes sure that the growth fits, after a collection if need be.
void ResizeObject(uint32_t object, uint32_t newDataLength) {
  // The machine's collect-at-every-resize mode collects first, keeping the
  // object.
  if (gStressCollections) object = CollectKeeping(object);
  uint32_t next = Following(object);
  uint32_t newEnd = RoundUp8(object + newDataLength + 12);
  const int32_t delta = static_cast<int32_t>(newEnd - next);
  if (delta > 0 && FreeBytes() < static_cast<uint32_t>(delta)) {
    PushRef(PointerToRef(object));
    GCEntryPoint();
    object = RefToPointer(PopRef());
    next = Following(object);
    newEnd = RoundUp8(object + newDataLength + 12);
    ASSERT_GE(FreeBytes(), static_cast<uint32_t>(delta)) << "the test asked for a growth that does not fit";
  }
  WriteWord(object, ((newDataLength + 12) << 8) | ObjectFlags(object));
  if (delta == 0) return;
  const bool objectsFollow = next < gAllocationPointer;
  std::memmove(HostAddress(newEnd), HostAddress(next), gAllocationPointer - next);
  gAllocationPointer = RoundUp8(gAllocationPointer + static_cast<uint32_t>(delta));
  if (objectsFollow) {
    ShiftRefs(PointerToRef(next), delta);
  } else {
    RefreshCachedPointers();
  }
}

}  // namespace reference

// ---- Resizes on generated heaps ------------------------------------------

// How one step of a run picks its new length.
enum class Growth { kShrink, kSame, kWithinPadding, kSmall, kAllFree, kIntoFree, kPastFree };

struct RunKind {
  const char* name;
  bool strayWords;  // fields that only look like heap Refs (no collection may see them)
  bool stress;      // the collect-at-every-resize mode
  bool downward;    // heap Refs designate lower objects only, until stores between the resizes
};

// The free bytes the heap would have after a collection that keeps object,
// found on a copy of the state.
uint32_t FreeBytesAfterCollection(uint32_t object) {
  const State before = Capture(true);
  PushRef(PointerToRef(object));
  GCEntryPoint();
  const uint32_t free = FreeBytes();
  Restore(before);
  return free;
}

// A new data length for object, picked by growth. Only when mayCollect may
// the growth need a collection first, and then one after which it fits.
uint32_t PickLength(HeapGenerator& generator, uint32_t object, Growth growth, bool mayCollect) {
  const uint32_t length = DataLength(object);
  const uint32_t next = RoundUp8(object + ObjectSize(object));
  // The data length whose rounded end is next + delta.
  auto lengthFor = [&](uint32_t delta) { return next + delta - object - kHeaderSize - generator.Uniform(0, 7); };
  const uint32_t free = FreeBytes() & ~7u;
  switch (growth) {
    case Growth::kShrink: return length == 0 ? 0 : generator.Uniform(0, length - 1);
    case Growth::kSame: return length;
    case Growth::kWithinPadding: return next - object - kHeaderSize - generator.Uniform(0, 3);
    case Growth::kSmall: return free >= 8 ? lengthFor(8) : length;
    case Growth::kAllFree: return free >= 8 ? lengthFor(free) : length;
    case Growth::kIntoFree: return free >= 8 ? lengthFor(8 * generator.Uniform(1, free / 8)) : length;
    case Growth::kPastFree: {
      if (!mayCollect) return length;
      const uint32_t after = FreeBytesAfterCollection(object) & ~7u;
      if (after <= free) return length;
      return lengthFor(free + 8 * generator.Uniform(1, (after - free) / 8));
    }
  }
  return length;
}

// Resizes object both ways from the same state and compares. Then, as the
// machine's callers do, stores Refs into the slots that a growing array or
// frame gained (they hold the bytes that lay there before, which no
// collection may read); returns the object's address.
uint32_t CompareResize(HeapGenerator& generator, uint32_t object, uint32_t newDataLength, const std::string& where) {
  const uint32_t oldSlots = SlotCount(object);
  PushRef(PointerToRef(object));
  const State before = Capture(true);
  reference::ResizeObject(object, newDataLength);
  if (::testing::Test::HasFatalFailure()) return 0;
  const State expected = Capture(true);
  Restore(before);
  ResizeObject(object, newDataLength);
  ExpectSameState(expected, Capture(true), where);
  object = RefToPointer(PopRef());
  const uint8_t kind = ObjectKind(object);
  if (kind == kKindArray || kind == kKindFrame) {
    const std::vector<uint32_t> objects = HeapObjects();
    for (uint32_t i = oldSlots; i < SlotCount(object); ++i)
      SetObjectSlot(object, i, generator.Chance(50) ? kNil : PointerToRef(objects[generator.Uniform(0, static_cast<uint32_t>(objects.size()) - 1)]));
  }
  return object;
}

// Stores a Ref to a random heap object into a random slot of a random array
// or frame other than the running function.
void StoreSomewhere(HeapGenerator& generator) {
  const uint32_t function = gDepth >= 0 ? RefToPointer(gFunctionStack[gDepth].function) : 0;
  std::vector<uint32_t> slotted, objects = HeapObjects();
  for (uint32_t object : objects) {
    const uint8_t kind = ObjectKind(object);
    if ((kind == kKindArray || kind == kKindFrame) && SlotCount(object) > 0 && object != function) slotted.push_back(object);
  }
  if (slotted.empty()) return;
  const uint32_t target = slotted[generator.Uniform(0, static_cast<uint32_t>(slotted.size()) - 1)];
  const uint32_t value = objects[generator.Uniform(0, static_cast<uint32_t>(objects.size()) - 1)];
  SetObjectSlot(target, generator.Uniform(0, SlotCount(target) - 1), PointerToRef(value));
}

// Makes the top call record's function a heap CodeBlock-like frame whose
// instructions and literals are a heap binary and array, so that the
// refresh of the cached pointers at the end of a shift has something to
// follow. Returns the frame, which the resizes leave alone (a running
// function never loses its instructions slot), or 0 when the heap has no
// room or no such objects; the top record's function is then nil, since a
// generated frame's slots may hold stray words, and the bytes a frame gains
// in a resize anything, before they are stored into.
uint32_t MakeRunningFunction(HeapGenerator& generator) {
  if (gDepth < 0) {
    gDepth = 0;
    gFunctionStack[0] = {kNil, 0, kNil, kNil, kNil, kNil};
  }
  gFunctionStack[gDepth].function = kNil;
  uint32_t binary = 0, array = 0;
  for (uint32_t object : HeapObjects()) {
    if (ObjectKind(object) == kKindBinary && binary == 0 && generator.Chance(30)) binary = object;
    if (ObjectKind(object) == kKindArray && array == 0 && generator.Chance(30)) array = object;
  }
  if (binary == 0 || array == 0 || FreeBytes() < 64) return 0;
  const uint32_t function = AllocateObject(4 * kCodeBlockSlots, kKindFrame);
  SetClassOrMap(function, kNil);
  for (uint32_t i = 0; i < kCodeBlockSlots; ++i) SetObjectSlot(function, i, kNil);
  SetObjectSlot(function, kCodeBlockInstructions, PointerToRef(binary));
  SetObjectSlot(function, kCodeBlockLiterals, PointerToRef(array));
  gFunctionStack[gDepth].function = PointerToRef(function);
  RefreshCachedPointers();
  return function;
}

TEST(ResizeOracleTest, GeneratedHeapsMatchTheReferenceAlgorithm) {
  static const RunKind kRuns[] = {
      {"valid Refs", false, false, false},
      {"stray words", true, false, false},
      {"collecting at every resize", false, true, false},
      {"downward Refs", false, false, true},
  };
  static const Growth kGrowths[] = {Growth::kShrink,   Growth::kSame,     Growth::kWithinPadding, Growth::kSmall,
                                    Growth::kAllFree,  Growth::kIntoFree, Growth::kPastFree};
  for (uint32_t seed = 1; seed <= 320; ++seed) {
    const RunKind& run = kRuns[seed % 4];
    std::mt19937 pick(seed);
    const uint32_t heapSize = seed % 40 == 0 ? 65535 : 256 + pick() % 12000;
    ResetMachine(heapSize);
    FakePackage package = InstallFakePackage();
    HeapGenerator generator(seed, package);
    generator.Build(generator.Uniform(1, seed % 40 == 0 ? 1500 : 300), static_cast<int>(generator.Uniform(0, 60)),
                    run.strayWords, run.downward);
    generator.FillRoots(static_cast<int>(generator.Uniform(5, 70)), 0, 0);
    const uint32_t function = MakeRunningFunction(generator);
    test::StressCollections(run.stress);
    for (int step = 0; step < 12; ++step) {
      std::vector<uint32_t> objects = HeapObjects();
      const Ref running = gDepth >= 0 ? gFunctionStack[gDepth].function : kNil;
      if (function != 0) std::erase(objects, RefToPointer(running));
      if (objects.empty()) break;
      // Now and then the first or the last object, else any.
      const uint32_t choice = generator.Uniform(0, 9);
      const uint32_t object = choice == 0   ? objects.front()
                              : choice == 1 ? objects.back()
                                            : objects[generator.Uniform(0, static_cast<uint32_t>(objects.size()) - 1)];
      const Growth growth = kGrowths[generator.Uniform(0, 6)];
      const uint32_t length = PickLength(generator, object, growth, !run.strayWords && !run.stress);
      const std::string where = std::string(run.name) + ", seed " + std::to_string(seed) + ", step " +
                                std::to_string(step) + ": object at +" + std::to_string(object - gHeapStart) +
                                " from " + std::to_string(DataLength(object)) + " to " + std::to_string(length);
      CompareResize(generator, object, length, where);
      if (::testing::Test::HasFatalFailure()) return;
      // Now and then a store into another array or frame, of a Ref to any
      // object: what a later resize finds there must be what is there now.
      if (generator.Chance(40)) StoreSomewhere(generator);
    }
    test::StressCollections(false);
  }
}

// ---- The word test of a shift ----------------------------------------------

// RefShift against its definition, IsInHeap and not below the limit, for
// every word near the edges of the heap, of the limit and of the 32-bit
// range, and for random words, with limits below, in and past the heap, of
// every tag.
TEST(ResizeOracleTest, TheWordTestOfAShiftIsIsInHeapAndNotBelowTheLimit) {
  static const uint32_t kHeapSizes[] = {64, 8191, 8192, 65533, 65535};
  std::mt19937 rng(7);
  for (uint32_t size : kHeapSizes) {
    ResetMachine(size);
    const uint32_t start = gHeapStart, end = gHeapEnd;
    const Ref limits[] = {0,         1,           start - 7,   start,       start + 1,   start + 2, start + 3,
                          start + 4, start + 9,   start + 41,  start + 42,  end - 8,     end - 7,   end - 4,
                          end - 1,   end,         end + 1,     end + 2,     end + 9,     0x7FFFFFFF, 0xFFFFFFFD,
                          0xFFFFFFFF};
    std::vector<uint32_t> words;
    for (uint32_t edge : {0u, start, start + 40, end - 8, end, 0x80000000u, 0xFFFFFFFFu})
      for (uint32_t d = 0; d < 48; ++d) words.push_back(edge + d - 24);
    for (int i = 0; i < 20000; ++i) words.push_back(static_cast<uint32_t>(rng()));
    for (int i = 0; i < 20000; ++i) words.push_back(start - 64 + static_cast<uint32_t>(rng() % (size + 128)));
    for (Ref limit : limits) {
      for (int32_t delta : {8, -8, 4096, -65528}) {
        const RefShift shift(limit, delta, start, end);
        for (uint32_t word : words) {
          const bool moves = IsInHeap(word) && word >= limit;
          const Ref expected = moves ? word + static_cast<uint32_t>(delta) : word;
          ASSERT_EQ(shift(word), expected) << "heap size " << size << ", limit " << std::hex << limit << ", word "
                                           << word << std::dec << ", delta " << delta;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zvr

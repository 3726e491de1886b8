// AllocateObject, ResizeObject, CloneObject and the heap walk: placement,
// the short-heap rules with their two messages, and what resizing moves.
#include <gtest/gtest.h>

#include "memory/heap.h"
#include "support/machine_fixture.h"

namespace zvr {
namespace {

using test::MachineTest;
using test::NewArray;
using test::NewBinary;
using test::ResetMachine;

using HeapTest = MachineTest;

TEST_F(HeapTest, EmptyAllocationTakesSixteenBytes) {
  uint32_t object = AllocateObject(0, kKindBinary);
  EXPECT_EQ(object, gHeapStart);
  // The header word holds the unpadded size above the flags byte: 12 << 8 | 0x40 = 0xC40. The
  // padding to 16 shows only in the allocation pointer.
  EXPECT_EQ(ReadWord(object), 0x00000C40u);
  EXPECT_EQ(gAllocationPointer, gHeapStart + 16);
  EXPECT_EQ(FreeBytes(), 8192u - 16);
}

TEST_F(HeapTest, WalkStepsOverPadding) {
  EXPECT_EQ(FirstObject(), 0u);
  uint32_t a = AllocateObject(1, kKindBinary);
  uint32_t b = AllocateObject(1, kKindBinary);
  EXPECT_EQ(b - a, 16u);
  EXPECT_EQ(FirstObject(), a);
  // The header of a says 12 + 1 = 13 bytes, so the walk must round up to 16 to land on b.
  EXPECT_EQ(NextObject(a), b);
  EXPECT_EQ(NextObject(b), 0u);
}

TEST(HeapShortTest, AllocationEndingAtHeapEndCountsAsShort) {
  ResetMachine(64);
  // 12 + 52 = 64 would fill the heap exactly, which an allocation refuses; 12 + 44 = 56 leaves 8
  // bytes. EXPECT_EXIT runs its statement in a child process, so the exit does not end the test
  // run.
  EXPECT_EXIT(AllocateObject(52, kKindBinary), ::testing::ExitedWithCode(1),
              "^AllocateObject: GC done, still not enough memory\n");
  ResetMachine(64);
  EXPECT_EQ(AllocateObject(44, kKindBinary), gHeapStart);
  EXPECT_EQ(FreeBytes(), 8u);
}

TEST(HeapShortTest, HugeRequestsDoNotWrapAround) {
  ResetMachine(64);
  // In 32 bits 0xFFFFFFF8 + 12 wraps to 4, which would seem to fit.
  EXPECT_EXIT(AllocateObject(0xFFFFFFF8u, kKindBinary), ::testing::ExitedWithCode(1),
              "^AllocateObject: GC done, still not enough memory\n");
  ResetMachine(64);
  Ref a = NewBinary(4);
  PushRef(a);
  // Here the sum 0xFFFFFFFC does not wrap yet, but rounding it up to 8 gives 0.
  EXPECT_EXIT(ResizeObject(RefToPointer(a), 0xFFFFFFF0u), ::testing::ExitedWithCode(1),
              "^ResizeObject: GC done, still not enough memory\n");
}

TEST(HeapShortTest, AllocationCollectsGarbageFirst) {
  ResetMachine(64);
  NewBinary(20);  // garbage: nothing refers to it
  // Needs 12 + 36 = 48 bytes where 32 are free, so it has to collect before it can take the
  // garbage's place.
  uint32_t object = AllocateObject(36, kKindBinary);
  EXPECT_EQ(object, gHeapStart);
}

TEST(HeapShortTest, GrowthEqualToTheFreeBytesIsEnough) {
  ResetMachine(64);
  Ref a = NewBinary(4);  // 16 bytes, 48 free
  PushRef(a);
  // Unlike an allocation, growth may end exactly at the heap end. One data byte more, as tried
  // below, pads 65 to 72 and needs 56 bytes.
  ResizeObject(RefToPointer(a), 52);  // ends at 64: delta 48
  EXPECT_EQ(FreeBytes(), 0u);
  EXPECT_EQ(DataLength(RefToPointer(PopRef())), 52u);
  ResetMachine(64);
  PushRef(NewBinary(4));
  EXPECT_EXIT(ResizeObject(RefToPointer(PeekRef(0)), 53), ::testing::ExitedWithCode(1),
              "^ResizeObject: GC done, still not enough memory\n");
}

TEST_F(HeapTest, GrowingWithinThePaddingMovesNothing) {
  Ref a = NewBinary(1);
  Ref b = NewArray({a});
  PushRef(b);
  ResizeObject(RefToPointer(a), 4);
  EXPECT_EQ(DataLength(RefToPointer(a)), 4u);
  EXPECT_EQ(PeekRef(0), b);
  EXPECT_EQ(ObjectSlot(RefToPointer(b), 0), a);
}

TEST_F(HeapTest, GrowingPastThePaddingShiftsLaterObjectsAndTheirRefs) {
  Ref a = NewBinary(1);
  Ref b = NewArray({a});
  Ref c = NewArray({b, a});
  PushRef(c);
  uint32_t before = gAllocationPointer;
  // The padded size goes from 16 to 24, so b and c, which lie above a, move up by 8. References to
  // them must follow, including the one to b inside the moved c.
  ResizeObject(RefToPointer(a), 5);
  EXPECT_EQ(gAllocationPointer, before + 8);
  Ref movedC = PeekRef(0);
  EXPECT_EQ(movedC, c + 8);
  EXPECT_EQ(ObjectSlot(RefToPointer(movedC), 0), b + 8);
  EXPECT_EQ(ObjectSlot(RefToPointer(movedC), 1), a);  // the resized object stays
  EXPECT_EQ(ObjectSlot(RefToPointer(b + 8), 0), a);
}

TEST_F(HeapTest, ShrinkingAnArrayMovesLaterObjectsDown) {
  Ref array = NewArray(std::vector<Ref>(10, kNil));
  Ref after = NewArray({array});
  PushRef(after);
  uint32_t before = gAllocationPointer;
  // The length is in bytes, so 8 keeps two slots. The padded size falls from 56 (12 + 40 = 52) to
  // 24 (12 + 8 = 20), hence 32 less.
  ResizeObject(RefToPointer(array), 8);
  EXPECT_EQ(SlotCount(RefToPointer(array)), 2u);
  EXPECT_EQ(gAllocationPointer, before - 32);
  EXPECT_EQ(PeekRef(0), after - 32);
  EXPECT_EQ(ObjectSlot(RefToPointer(after - 32), 0), array);
}

TEST_F(HeapTest, ResizingTheLastObjectMovesOnlyTheAllocationPointer) {
  NewBinary(3);
  Ref last = NewBinary(3);
  uint32_t before = gAllocationPointer;
  // No root holds last, so its Ref stays good only because the heap has room and no collection
  // runs. 12 + 40 = 52 pads to 56, 40 more than the 16 before.
  ResizeObject(RefToPointer(last), 40);
  EXPECT_EQ(gAllocationPointer, before + 40);
  ResizeObject(RefToPointer(last), 0);
  EXPECT_EQ(gAllocationPointer, before);
}

TEST_F(HeapTest, CloneCopiesHeaderAndDataButNotWhatSlotsDesignate) {
  Ref inner = NewBinary(2);
  Ref array = NewArray({inner, IntToRef(7)}, IntToRef(3));
  WriteWord(RefToPointer(array) + 4, 0xDEADBEEF);  // the reserved word travels too
  Ref copy = CloneObject(array);
  EXPECT_NE(copy, array);
  EXPECT_EQ(std::memcmp(HostAddress(RefToPointer(copy)), HostAddress(RefToPointer(array)), 20), 0);
  EXPECT_EQ(ObjectSlot(RefToPointer(copy), 0), inner);
}

// The copy protects its source with one Ref stack entry, which must fit
// whether the heap has room at once or has to collect first.
TEST(HeapShortTest, CloneNeedsOneRefStackEntryWithOrWithoutACollection) {
  for (bool collects : {false, true}) {
    SCOPED_TRACE(collects ? "heap short" : "room at once");
    ResetMachine(64);
    // This garbage takes 32 bytes and the source 16, leaving 16. The copy needs just those 16 and
    // would end at the heap end, which counts as short.
    if (collects) NewBinary(20);  // garbage, leaving too little for the copy
    Ref source = NewBinary(4);
    PushRef(source);
    while (gRefTop < kRefStackSize - 1) PushRef(kNil);
    // The overflow happens in a child process, so here the stack stays full until PopRef frees the
    // one entry the copy needs.
    EXPECT_EXIT(CloneObject(source), ::testing::ExitedWithCode(1), "^PushRef: Ref stack overflow\n");
    PopRef();
    Ref copy = CloneObject(PeekRef(kRefStackSize - 2));
    EXPECT_EQ(gRefTop, kRefStackSize - 2);
    // The source slid down over the garbage when the copy had to collect.
    EXPECT_EQ(PeekRef(kRefStackSize - 2), PointerToRef(gHeapStart));
    EXPECT_EQ(copy, PointerToRef(gHeapStart + 16));
    EXPECT_EQ(DataLength(RefToPointer(copy)), 4u);
  }
}

}  // namespace
}  // namespace zvr

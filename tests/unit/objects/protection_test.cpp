// Protection across allocation: with a collection at every allocation and
// resize, and garbage below the objects so that each collection moves them,
// the routines that allocate must still work on the moved objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "objects/arrays.h"
#include "support/machine_fixture.h"

namespace zvr::test {
namespace {

// The name s<i>.
std::string SlotName(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "s%d", i);
  return text;
}

class ProtectionTest : public MachineTest {
 protected:
  void StartMoving() { StressCollections(true); }
  // Garbage at the bottom of the heap.
  void SetUp() override {
    MachineTest::SetUp();
    NewBinary(40);
  }
};

TEST_F(ProtectionTest, SetSlotAddsSlotsToAMovingFrame) {
  PushRef(NewFrame({"a"}, {IntToRef(0)}));
  StartMoving();
  for (int i = 1; i <= 10; ++i) {
    std::string name = SlotName(i);
    NewBinary(8);                                 // more garbage below the next objects
    Ref value = NewArray({IntToRef(100 + i)});    // held only as SetSlot's argument
    PushRef(value);
    Ref symbol = InternSymbol(name.c_str());
    value = PopRef();
    SetSlot(PeekRef(0), symbol, value);
  }
  for (int i = 1; i <= 10; ++i) {
    std::string name = SlotName(i);
    Ref value = GetOwnSlot(PeekRef(0), InternSymbol(name.c_str()));
    ASSERT_TRUE(gSlotFound) << name;
    ASSERT_TRUE(IsArray(value)) << name;
    EXPECT_EQ(ObjectSlot(RefToPointer(value), 0), IntToRef(100 + i)) << name;
  }
  EXPECT_EQ(SlotCount(RefToPointer(PeekRef(0))), 11u);
}

TEST_F(ProtectionTest, InheritedLookupsSurviveTheirOwnInterning) {
  // No _proto or _parent symbol exists yet: the walk's interning allocates.
  Ref parent = NewFrame({"v"}, {IntToRef(5)});
  Ref frame = NewFrame({"w"}, {parent});
  SetObjectSlot(RefToPointer(frame), 0, parent);
  PushRef(frame);
  Ref name = InternSymbol("v");
  StartMoving();
  EXPECT_EQ(GetInheritedSlot(PeekRef(0), name), kNil);  // w is no _parent
  EXPECT_FALSE(gSlotFound);
  EXPECT_FALSE(SetInheritedSlot(PeekRef(0), InternSymbol("v"), IntToRef(1)));
  EXPECT_EQ(GetProtoSlot(PeekRef(0), InternSymbol("w")), ObjectSlot(RefToPointer(PeekRef(0)), 0));
  EXPECT_EQ(GetArgFrameVariable(PeekRef(0), InternSymbol("w")), ObjectSlot(RefToPointer(PeekRef(0)), 0));
}

TEST_F(ProtectionTest, SetInheritedSlotThroughAProtoOnMovingObjects) {
  PushRef(NewFrame({"v"}, {IntToRef(3)}));
  Ref proto = PeekRef(0);
  Ref frame = NewFrame({"_proto"}, {proto});
  PushRef(frame);
  StartMoving();
  NewBinary(4);
  EXPECT_TRUE(SetInheritedSlot(PeekRef(0), InternSymbol("v"), NewArray({IntToRef(9)})));
  Ref value = GetOwnSlot(PeekRef(0), InternSymbol("v"));
  ASSERT_TRUE(IsArray(value));
  EXPECT_EQ(ObjectSlot(RefToPointer(value), 0), IntToRef(9));
  EXPECT_EQ(GetOwnSlot(PeekRef(1), InternSymbol("v")), IntToRef(3));
}

TEST_F(ProtectionTest, CloneRealAndInternOnAMovingHeap) {
  PushRef(NewArray({IntToRef(1), IntToRef(2)}));
  StartMoving();
  Ref copy = CloneObject(PeekRef(0));
  EXPECT_EQ(ObjectSlot(RefToPointer(copy), 1), IntToRef(2));
  PushRef(MakeReal(0.25));
  NewBinary(4);
  Ref again = MakeReal(0.5);
  EXPECT_TRUE(IsReal(PeekRef(0)));
  EXPECT_EQ(RealValue(PeekRef(0)), 0.25);
  EXPECT_EQ(ClassOrMap(RefToPointer(again)), ClassOrMap(RefToPointer(PeekRef(0))));
}

// The collection that every resize makes in this mode holds the object
// without a Ref stack entry, so a full stack is no obstacle.
TEST_F(ProtectionTest, ResizeWithAFullRefStack) {
  Ref object = NewBinary(4);
  while (gRefTop < kRefStackSize - 1) PushRef(object);
  StartMoving();
  ResizeObject(RefToPointer(PeekRef(0)), 100);
  EXPECT_EQ(DataLength(RefToPointer(PeekRef(0))), 100u);
  EXPECT_EQ(PeekRef(0), PointerToRef(gHeapStart));
}

}  // namespace
}  // namespace zvr::test

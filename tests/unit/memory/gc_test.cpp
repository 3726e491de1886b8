// The collector's contract seen from outside: what survives through each kind
// of root, option G's two figures, an already compact heap left as it was,
// and ReplaceRef / ShiftRefs over the heap and the roots.
#include <gtest/gtest.h>

#include <vector>

#include "objects/arrays.h"
#include "support/machine_fixture.h"

namespace zvr::test {
namespace {

using CollectorTest = MachineTest;

// Takes the bytes from the heap start to the allocation pointer, headers and padding included.
// Comparing two such copies also compares their lengths, so a moved allocation pointer shows as a
// difference.
std::vector<uint8_t> HeapBytes() {
  return std::vector<uint8_t>(HostAddress(gHeapStart), HostAddress(gAllocationPointer));
}

TEST_F(CollectorTest, AReachableHeapStaysByteForByteAndOptionGReportsEqualFigures) {
  Ref a = NewBinary(5);
  Ref b = NewArray({a, IntToRef(1)});
  // The frame is the only root pushed here. Its slot holds b, and a is reached only through b, so
  // the collector has to follow references more than one level down.
  PushRef(NewFrame({"x"}, {b}));
  std::vector<uint8_t> before = HeapBytes();
  gGCMessages = true;
  ::testing::internal::CaptureStderr();
  GCEntryPoint();
  std::string messages = ::testing::internal::GetCapturedStderr();
  gGCMessages = false;  // later tests in this process print nothing of their collections
  // Read after the collection yet expected for both figures, since a heap with nothing to free has
  // equal free bytes before and after.
  uint32_t free = FreeBytes();
  EXPECT_EQ(messages, "*** GCEntryPoint: before " + std::to_string(free) + "\n*** GCEntryPoint: after " +
                          std::to_string(free) + "\n");
  EXPECT_EQ(HeapBytes(), before);
}

TEST_F(CollectorTest, GarbageOnTopOnlyLowersTheAllocationPointer) {
  Ref kept = NewArray({IntToRef(4)});
  uint32_t end = gAllocationPointer;
  NewBinary(30);
  // No root reaches this array, so it is garbage although it refers to kept.
  NewArray({kept});
  PushRef(kept);
  GCEntryPoint();
  EXPECT_EQ(gAllocationPointer, end);
  EXPECT_EQ(PeekRef(0), kept);
}

// Every kind of root keeps its object and is rewritten when it moves.
TEST_F(CollectorTest, EveryRootKeepsItsObjectAndFollowsItsMove) {
  struct RootCase {
    const char* name;
    Ref& (*place)();
  };
  static const RootCase kRoots[] = {
      {"Ref stack", [] () -> Ref& { return gRefStack[0]; }},
      {"function", [] () -> Ref& { return gFunctionStack[0].function; }},
      {"argFrame", [] () -> Ref& { return gFunctionStack[0].argFrame; }},
      {"receiver", [] () -> Ref& { return gFunctionStack[0].receiver; }},
      {"implementor", [] () -> Ref& { return gFunctionStack[0].implementor; }},
      {"name", [] () -> Ref& { return gFunctionStack[0].name; }},
      {"scratch 2", [] () -> Ref& { return gScratch[2]; }},
      {"remove frame", [] () -> Ref& { return gPackages[0].removeFrame; }},
      {"global variables", [] () -> Ref& { return gGlobalVariables; }},
      {"global functions", [] () -> Ref& { return gGlobalFunctions; }},
  };
  for (const RootCase& root : kRoots) {
    ResetMachine(1024);
    // Stack entry 0 and call record 0 are in use but hold nil, so they keep no object unless the
    // case puts the target there.
    gRefTop = 0;
    gRefStack[0] = kNil;
    gDepth = 0;
    gFunctionStack[0] = {kNil, 0, kNil, kNil, kNil, kNil};
    gPackageCount = 1;  // a remove frame without a block
    gPackages[0] = {nullptr, 0, 0, kNil};
    // Takes 12 + 20 = 32 bytes, so the target starts at gHeapStart + 32 and must slide down.
    // Without it nothing would move, and a root left unrewritten would pass.
    NewBinary(20);  // garbage below
    Ref target = NewArray({IntToRef(42)});
    root.place() = target;
    GCEntryPoint();
    Ref moved = root.place();
    EXPECT_EQ(moved, PointerToRef(gHeapStart)) << root.name;
    EXPECT_EQ(ObjectSlot(RefToPointer(moved), 0), IntToRef(42)) << root.name;
    EXPECT_EQ(gAllocationPointer, gHeapStart + 16) << root.name;
    gPackageCount = 0;
  }
}

TEST_F(CollectorTest, AClassSymbolSurvivesThroughItsBinary) {
  NewBinary(20);
  PushRef(MakeReal(2.5));
  GCEntryPoint();
  Ref real = PeekRef(0);
  // IsReal compares the name of the class symbol, so it holds only if the class word was followed
  // and rewritten when the symbol moved.
  EXPECT_TRUE(IsReal(real));
  EXPECT_EQ(RealValue(real), 2.5);
  // The symbol takes 12 + 4 + 5 = 21 bytes, padded to 24, and the real 12 + 8 = 20, also padded to
  // 24.
  EXPECT_EQ(gAllocationPointer, gHeapStart + 24 + 24);  // the symbol Real and the real
}

TEST_F(CollectorTest, ReplaceRefRewritesHeapFieldsAndRoots) {
  Ref a = NewBinary(1);
  Ref b = NewBinary(1);
  Ref array = NewArray({a, b, a}, a);
  PushRef(a);
  gScratch[0] = a;
  gGlobalFunctions = a;
  ReplaceRef(a, b);
  uint32_t object = RefToPointer(array);
  EXPECT_EQ(ObjectSlot(object, 0), b);
  EXPECT_EQ(ObjectSlot(object, 2), b);
  EXPECT_EQ(ClassOrMap(object), b);
  EXPECT_EQ(PeekRef(0), b);
  EXPECT_EQ(gScratch[0], b);
  EXPECT_EQ(gGlobalFunctions, b);
}

TEST_F(CollectorTest, ShiftRefsMovesOnlyHeapRefsAtOrAboveTheLimit) {
  Ref low = NewBinary(1);
  Ref high = NewBinary(1);
  Ref array = NewArray({low, high, IntToRef(3), kNil}, high);
  PushRef(high);
  PushRef(low);
  // Changes references and moves no object, so the array is still read at its old address below.
  // The limit itself is included: high becomes high + 8.
  ShiftRefs(high, 8);
  uint32_t object = RefToPointer(array);
  EXPECT_EQ(ObjectSlot(object, 0), low);
  EXPECT_EQ(ObjectSlot(object, 1), high + 8);
  EXPECT_EQ(ObjectSlot(object, 2), IntToRef(3));
  EXPECT_EQ(ClassOrMap(object), high + 8);
  EXPECT_EQ(PeekRef(1), high + 8);
  EXPECT_EQ(PeekRef(0), low);
}

}  // namespace
}  // namespace zvr::test

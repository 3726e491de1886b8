// The global environment as CreateGlobalEnvironment leaves it: the two
// frames, their maps (class 2, no supermap) and the three global variables.
#include "interp_fixture.h"

namespace zvr::test {
namespace {

// SetUp has already built the environment by the time a test body runs, so the first test only
// inspects the result, while the second swaps the heap and builds again.
class GlobalEnvTest : public InterpTest {};

TEST_F(GlobalEnvTest, FramesAndMapsAtStart) {
  // SetUp empties the stack just before the creation, so a Ref left pushed would show here as an
  // index of 0 or more.
  EXPECT_EQ(gRefTop, -1) << "the Ref stack is left as it was";
  for (Ref scratch : gScratch) EXPECT_EQ(scratch, kNil);

  ASSERT_TRUE(IsFrame(gGlobalFunctions));
  uint32_t functions = RefToPointer(gGlobalFunctions);
  EXPECT_EQ(SlotCount(functions), 0u);
  Ref functionsMap = ClassOrMap(functions);
  ASSERT_TRUE(IsArray(functionsMap));
  EXPECT_EQ(ClassOrMap(RefToPointer(functionsMap)), IntToRef(2));
  // Element 0 is the supermap, so even a frame without slots has a map of length 1.
  ASSERT_EQ(SlotCount(RefToPointer(functionsMap)), 1u);
  EXPECT_EQ(Element(functionsMap, 0), kNil);

  ASSERT_TRUE(IsFrame(gGlobalVariables));
  uint32_t variables = RefToPointer(gGlobalVariables);
  ASSERT_EQ(SlotCount(variables), 3u);
  EXPECT_EQ(ObjectSlot(variables, 0), gGlobalFunctions);
  // The variables frame holds itself, a cycle; comparing Refs checks identity without following
  // it.
  EXPECT_EQ(ObjectSlot(variables, 1), gGlobalVariables);
  EXPECT_EQ(ObjectSlot(variables, 2), IntToRef(0));
  Ref map = ClassOrMap(variables);
  ASSERT_TRUE(IsArray(map));
  EXPECT_EQ(ClassOrMap(RefToPointer(map)), IntToRef(2));
  // Three slots plus the supermap: slot i is named by element i + 1, so printDepth, slot 2 with
  // value 0, is element 3.
  ASSERT_EQ(SlotCount(RefToPointer(map)), 4u);
  EXPECT_EQ(Element(map, 0), kNil);
  EXPECT_TRUE(IsSymbolNamed(Element(map, 1), "functions"));
  EXPECT_TRUE(IsSymbolNamed(Element(map, 2), "vars"));
  EXPECT_TRUE(IsSymbolNamed(Element(map, 3), "printDepth"));
  EXPECT_TRUE(IsInHeap(Element(map, 3)));
}

TEST_F(GlobalEnvTest, AHeapTooSmallForItIsReported) {
  ReleaseHeap();
  ASSERT_TRUE(CreateHeap(64));
  // The caches may still hold addresses in the heap just released, so they are dropped before
  // anything allocates.
  InvalidateAddressCaches();
  // With gDepth at -1 there are no records to dump, hence the $ right after the message.
  EXPECT_EXIT(CreateGlobalEnvironment(), ::testing::ExitedWithCode(1),
              "^AllocateObject: GC done, still not enough memory\n$");
}

}  // namespace
}  // namespace zvr::test

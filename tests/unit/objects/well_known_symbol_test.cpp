// The machine's own hot-path symbols (_proto, _parent, ...): remembered
// between lookups and across collections and resizes, and never kept past
// anything that could change what InternSymbol would answer.
#include <gtest/gtest.h>

#include "support/machine_fixture.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "objects/symbols.h"

namespace zvr::test {
namespace {

using WellKnownSymbolTest = MachineTest;

TEST_F(WellKnownSymbolTest, AnswersAsInternSymbolDoesAcrossCollectionsAndHeaps) {
  static WellKnownSymbol proto("_proto");
  Ref first = proto.Get();
  EXPECT_TRUE(proto.IsCurrent());
  EXPECT_EQ(proto.Get(), first);
  EXPECT_EQ(InternSymbol("_PROTO"), first);

  // Unreferenced, the symbol goes with the next collection; what is
  // remembered goes with it, and the next answer is a new symbol.
  GCEntryPoint();
  EXPECT_FALSE(proto.IsCurrent());
  PushRef(AllocateObject(0, kKindBinary) + 1);  // something below the new symbol
  SetClassOrMap(RefToPointer(gRefStack[gRefTop]), kNil);
  Ref second = proto.Get();
  EXPECT_EQ(second, InternSymbol("_proto"));
  EXPECT_NE(second, first);

  // Held, it stays at hand across a resize's slide and a collection, which
  // move it: at its new address, with no interning.
  PushRef(second);
  ResizeObject(RefToPointer(gRefStack[gRefTop - 1]), 40);  // the binary below grows
  EXPECT_TRUE(proto.IsCurrent());
  EXPECT_EQ(proto.Cached(), gRefStack[gRefTop]);
  EXPECT_NE(proto.Cached(), second);
  gRefStack[gRefTop - 1] = kNil;  // and becomes garbage
  GCEntryPoint();
  EXPECT_TRUE(proto.IsCurrent());
  EXPECT_EQ(proto.Cached(), gRefStack[gRefTop]);
  EXPECT_EQ(proto.Cached(), PointerToRef(gHeapStart));
  const uint32_t used = gAllocationPointer;
  EXPECT_EQ(proto.Get(), InternSymbol("_proto"));
  EXPECT_EQ(gAllocationPointer, used);

  // A new heap forgets everything of the old one.
  ResetMachine();
  EXPECT_FALSE(proto.IsCurrent());
  EXPECT_EQ(proto.Get(), InternSymbol("_proto"));
}

}  // namespace
}  // namespace zvr::test

// new-iterator: the starting state of the 7-slot iterator over arrays and
// frames (empty ones, supermaps), the malformed frames whose own map names
// nothing, and the reports.
#include "prims_fixture.h"

namespace zvr::test {
namespace {

constexpr uint16_t kNewIterator = 17;

class IteratorTest : public PrimsTest {
 protected:
  // The iterator of the object that p pushes; it stays on the Ref stack.
  static uint32_t Iterate(const Pusher& p) {
    Ref iterator = Prim(kNewIterator, {p, Nil()});
    EXPECT_TRUE(IsArray(iterator));
    EXPECT_EQ(SlotCount(RefToPointer(iterator)), 7u);
    EXPECT_EQ(ClassOrMap(RefToPointer(iterator)), kNil);
    return RefToPointer(iterator);
  }
  static Ref Slot(uint32_t iterator, uint32_t i) { return ObjectSlot(iterator, i); }
  // A frame of the given slot values on the map that mapPusher makes.
  static Pusher FrameOn(Pusher mapPusher, std::vector<Pusher> values) {
    return [mapPusher, values] {
      for (const Pusher& v : values) v();
      mapPusher();
      const Ref map = PopRef();
      std::vector<Ref> held(gRefStack + gRefTop + 1 - values.size(), gRefStack + gRefTop + 1);
      gRefTop = static_cast<int16_t>(gRefTop - values.size());
      PushRef(NewFrameWithMap(map, held));
    };
  }
};

TEST_F(IteratorTest, OverAnArray) {
  uint32_t it = Iterate(Array({Int(7), Int(8)}));
  EXPECT_EQ(Slot(it, 0), IntToRef(0));
  EXPECT_EQ(Slot(it, 1), IntToRef(7));
  EXPECT_TRUE(IsArray(Slot(it, 2)));
  EXPECT_EQ(Slot(it, 3), kNil);
  EXPECT_EQ(Slot(it, 4), IntToRef(1));
  EXPECT_EQ(Slot(it, 5), IntToRef(2));
  EXPECT_EQ(Slot(it, 6), kNil);

  it = Iterate(Array({}));
  EXPECT_EQ(Slot(it, 0), IntToRef(0)) << "tag equals count: done at once";
  EXPECT_EQ(Slot(it, 1), kNil);
  EXPECT_EQ(Slot(it, 5), IntToRef(0));
}

TEST_F(IteratorTest, OverAFrameStartsAtTheFirstNameOfItsOwnMap) {
  uint32_t it = Iterate(Frame({{"a", Int(1)}, {"b", Int(2)}}));
  EXPECT_TRUE(IsSymbolNamed(Slot(it, 0), "a"));
  EXPECT_EQ(Slot(it, 1), IntToRef(1));
  EXPECT_TRUE(IsFrame(Slot(it, 2)));
  EXPECT_EQ(Slot(it, 4), IntToRef(1));
  EXPECT_EQ(Slot(it, 5), IntToRef(2));
  EXPECT_EQ(Slot(it, 6), ClassOrMap(RefToPointer(Slot(it, 2))));

  it = Iterate(Frame({}));
  EXPECT_EQ(Slot(it, 0), kNil);
  EXPECT_EQ(Slot(it, 1), kNil);
  EXPECT_EQ(Slot(it, 5), IntToRef(0));
  EXPECT_EQ(Slot(it, 6), kNil);
}

TEST_F(IteratorTest, AFrameWithASupermapStartsWithItsOwnLevel) {
  // Map M = [S, c] with S = [nil, a, b]: slots a, b, c hold 1, 2, 3.
  Pusher map = [] {
    PushRef(NewMap({"a", "b"}));
    PushRef(NewMap({"c"}, PeekRef(0)));
    SwapTopRefs();
    PopRef();
  };
  uint32_t it = Iterate(FrameOn(map, {Int(1), Int(2), Int(3)}));
  EXPECT_TRUE(IsSymbolNamed(Slot(it, 0), "c"));
  EXPECT_EQ(Slot(it, 1), IntToRef(3));
  EXPECT_EQ(Slot(it, 5), IntToRef(3));
  EXPECT_EQ(Slot(it, 6), ClassOrMap(RefToPointer(Slot(it, 2))));
}

TEST_F(IteratorTest, AFrameWhoseOwnMapNamesNothingStartsAtTheFirstNamedLevel) {
  // Own map [S] names no slot; S = [nil, a, b] names both.
  Pusher emptyOverNamed = [] {
    PushRef(NewMap({"a", "b"}));
    PushRef(NewMap({}, PeekRef(0)));
    SwapTopRefs();
    PopRef();
  };
  uint32_t it = Iterate(FrameOn(emptyOverNamed, {Int(1), Int(2)}));
  EXPECT_TRUE(IsSymbolNamed(Slot(it, 0), "a"));
  EXPECT_EQ(Slot(it, 1), IntToRef(1));
  EXPECT_TRUE(IsSymbolNamed(ObjectSlot(RefToPointer(Slot(it, 6)), 1), "a"));
  EXPECT_EQ(Slot(it, 4), IntToRef(1));

  // No level names anything: nothing to iterate over.
  it = Iterate(FrameOn([] { PushRef(NewMap({})); }, {Int(1)}));
  EXPECT_EQ(Slot(it, 0), kNil);
  EXPECT_EQ(Slot(it, 1), kNil);
  EXPECT_EQ(Slot(it, 6), kNil);
  it = Iterate(FrameOn([] { PushRef(NewArray({})); }, {Int(1)}));
  EXPECT_EQ(Slot(it, 6), kNil) << "a map without even a supermap element";
}

TEST_F(IteratorTest, Reports) {
  // A map that is its own supermap and names nothing would never end.
  Pusher loop = [] {
    PushRef(NewMap({}));
    SetObjectSlot(RefToPointer(PeekRef(0)), 0, PeekRef(0));
  };
  EXPECT_EXIT(Iterate(FrameOn(loop, {Int(1)})), ::testing::ExitedWithCode(1),
              Report("FqfnNewIterator: malformed frame map"));
  EXPECT_EXIT(Prim(kNewIterator, {Array({}), Raw(kTrue)}), ::testing::ExitedWithCode(1),
              Report("FqfnNewIterator: deeply not implemented yet"));
  EXPECT_EXIT(Prim(kNewIterator, {Int(3), Raw(kTrue)}), ::testing::ExitedWithCode(1),
              Report("FqfnNewIterator: deeply not implemented yet"));
  EXPECT_EXIT(Prim(kNewIterator, {Str("ab"), Nil()}), ::testing::ExitedWithCode(1),
              Report("FqfnNewIterator: object must be array or frame"));
  EXPECT_EXIT(Prim(kNewIterator, {Int(3), Nil()}), ::testing::ExitedWithCode(1),
              Report("FqfnNewIterator: object must be array or frame"));
}

}  // namespace
}  // namespace zvr::test

// IsReadOnly, PrimClassOf, ReplaceObject and SetLength: classification of
// every kind of value, replacement seen through heap frames and the roots,
// and resizing with its fill and every refusal.
#include "globals_fixture.h"

namespace zvr::test {
namespace {

using IgfnObjectsTest = GlobalsTest;

TEST_F(IgfnObjectsTest, IsReadOnlyOfHeapValuesImmediatesAndMagicPointers) {
  EXPECT_EQ(Call("IsReadOnly", {Frame({})}), kNil);
  EXPECT_EQ(Call("IsReadOnly", {Int(5)}), kNil);
  EXPECT_EQ(Call("IsReadOnly", {Nil()}), kNil);
  EXPECT_EQ(Call("IsReadOnly", {Raw(0x00000003)}), kTrue);
}

// 0x33 has the same two low bits as the magic pointer 0x00000003 that IsReadOnly answers true for,
// and its kind is immediate.
TEST_F(IgfnObjectsTest, PrimClassOfEachKind) {
  const struct {
    Pusher value;
    const char* kind;
  } cases[] = {
      {Int(5), "immediate"},   {Char('a'), "immediate"},   {Nil(), "immediate"},   {Raw(kTrue), "immediate"},
      {Raw(0x33), "immediate"}, {Str("s"), "binary"},      {Real(1.0), "binary"},  {Sym("abc"), "binary"},
      {Frame({}), "frame"},    {Array({Int(1)}), "array"},
  };
  for (const auto& c : cases) {
    Ref kind = Call("PrimClassOf", {c.value});
    EXPECT_TRUE(IsSymbol(kind));
    EXPECT_STREQ(SymbolText(kind), c.kind);
  }
  // An existing symbol of that name is answered, in whatever case it has.
  PushRef(Make(Sym("FRAME")));
  EXPECT_EQ(Call("PrimClassOf", {Frame({})}), PeekRef(0));
  PopRef();
}

TEST_F(IgfnObjectsTest, ReplaceObjectRedirectsHeapSlotsAndRoots) {
  PushRef(Make(Str("old")));                          // 2: x
  PushRef(Make(Str("new")));                          // 1: y
  PushRef(Make(Frame({{"a", Stacked(1)}, {"b", Int(1)}})));  // 0: frame holding x
  // Each pusher runs after the one before it has pushed: x, then y.
  EXPECT_EQ(Call("ReplaceObject", {Stacked(2), Stacked(2)}), kNil);
  EXPECT_EQ(GetArrayElement(PeekRef(0), 0), PeekRef(1));
  EXPECT_EQ(PeekRef(2), PeekRef(1)) << "the Ref stack is a root and is rewritten too";
  gRefTop = -1;

  const Ref immediates[][2] = {{IntToRef(1), kNil}, {kNil, IntToRef(1)}, {0x00000003, 0x00000003}};
  for (const auto& pair : immediates) {
    EXPECT_EXIT(Call("ReplaceObject", {Raw(pair[0]), Raw(pair[1])}), ::testing::ExitedWithCode(1),
                "^IgfnReplaceObject: can't replace immediates\n");
  }
  // The pairs above are immediate on both sides. This case shows that a heap object as the first
  // argument is not enough: the replacement must be one as well.
  EXPECT_EXIT(Call("ReplaceObject", {Frame({}), Int(1)}), ::testing::ExitedWithCode(1),
              "^IgfnReplaceObject: can't replace immediates\n");
}

TEST_F(IgfnObjectsTest, SetLengthOfArraysFillsWithNilAndKeepsTheClass) {
  Ref grown = Call("SetLength", {Array({Int(1), Int(2)}, Sym("point")), Int(4)});
  ASSERT_TRUE(IsArray(grown));
  EXPECT_EQ(SlotCount(RefToPointer(grown)), 4u);
  EXPECT_EQ(GetArrayElement(grown, 0), IntToRef(1));
  EXPECT_EQ(GetArrayElement(grown, 1), IntToRef(2));
  EXPECT_EQ(GetArrayElement(grown, 2), kNil);
  EXPECT_EQ(GetArrayElement(grown, 3), kNil);
  EXPECT_TRUE(IsSymbolNamed(ClassOrMap(RefToPointer(grown)), "point"));

  // The first result is held by no root, so this call may move or free its object; grown must not
  // be read after it.
  Ref emptied = Call("SetLength", {Array({Int(1), Int(2)}, Sym("point")), Int(0)});
  EXPECT_EQ(SlotCount(RefToPointer(emptied)), 0u);
  EXPECT_TRUE(IsSymbolNamed(ClassOrMap(RefToPointer(emptied)), "point"));
}

TEST_F(IgfnObjectsTest, SetLengthOfBinariesFillsWithZeroAndCountsBytes) {
  Ref grown = Call("SetLength", {Binary({7, 8, 9}, Sym("bits")), Int(5)});
  ASSERT_TRUE(IsBinary(grown));
  ASSERT_EQ(DataLength(RefToPointer(grown)), 5u);
  // The address holds until the next allocation, so the bytes are checked before the second
  // SetLength call.
  const uint8_t* data = DataAddress(RefToPointer(grown));
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(data[2], 9);
  EXPECT_EQ(data[3], 0);
  EXPECT_EQ(data[4], 0);
  // "abc" is four 16-bit units with its terminator, 8 bytes. The length 2 means bytes, so just the
  // unit 'a' stays and StrLen gives 1; a count in units would leave "ab".
  Ref shrunk = Call("SetLength", {Str("abc"), Int(2)});
  EXPECT_EQ(DataLength(RefToPointer(shrunk)), 2u);
  EXPECT_EQ(Call("StrLen", {Raw(shrunk)}), IntToRef(1));
}

// A resize that needs a collection: the result is the object's Ref after it
// moved, as register 0 holds it.
TEST_F(IgfnObjectsTest, SetLengthReturnsTheObjectWhereItIsAfterACollection) {
  ResetMachine(2048, true);
  // No root refers to this object, so a collection can reclaim it. Allocated before the array, it
  // lies below it, and its removal is what makes the array move.
  const uint32_t garbage = AllocateObject(600, kKindBinary);
  SetClassOrMap(garbage, kNil);
  PushRef(Make(Array({Int(1), Int(2)})));
  const uint32_t before = RefToPointer(PeekRef(0));
  // At four bytes a slot this asks for about 80 bytes more than are free, which the 600 bytes of
  // garbage cover. With 1000 bytes free it is 270 slots, 1080 bytes, so the resize must collect
  // first and then succeeds.
  Ref grown = Call("SetLength", {Stacked(0), Int(FreeBytes() / 4 + 20)});
  EXPECT_EQ(grown, PeekRef(0));
  // Without this check the test could pass with no move at all, when a stale Ref would equal the
  // current one.
  EXPECT_NE(RefToPointer(grown), before);
  EXPECT_EQ(GetArrayElement(grown, 1), IntToRef(2));
  EXPECT_EQ(GetArrayElement(grown, SlotCount(RefToPointer(grown)) - 1), kNil);
  PopRef();
}

// The two frame rows show the order: with length 1 the object's kind is refused, with -1 the
// length is, so the range is checked before the kind. 16777204 is one past the limit, while
// 16777203 passes the range check and fails for want of memory in the 65536-byte heap.
TEST_F(IgfnObjectsTest, SetLengthRefusalsInOrder) {
  const struct {
    std::vector<Pusher> args;
    const char* message;
  } cases[] = {
      {{Int(5), Int(1)}, "IgfnSetLength: can't resize immediate"},
      {{Raw(0x00000003), Int(1)}, "IgfnSetLength: can't resize immediate"},
      {{Array({}), Real(1.0)}, "IgfnSetLength: length must be an integer"},
      {{Array({}), Int(-1)}, "IgfnSetLength: length must be from 0 to 16777203 bytes"},
      {{Binary({}), Int(16777204)}, "IgfnSetLength: length must be from 0 to 16777203 bytes"},
      {{Frame({}), Int(1)}, "IgfnSetLength: object must be array or binary object"},
      {{Frame({}), Int(-1)}, "IgfnSetLength: length must be from 0 to 16777203 bytes"},
      {{Array({}), Int(16777203)}, "ResizeObject: GC done, still not enough memory"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(Call("SetLength", c.args), ::testing::ExitedWithCode(1), std::string("^") + c.message + "\n")
        << c.message;
  }
}

}  // namespace
}  // namespace zvr::test

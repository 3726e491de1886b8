// make-array, make-frame, get-path and set-path, called directly on the Ref
// stack: results, slotFound after a path, and every report.
#include "interp_fixture.h"

namespace zvr::test {
namespace {

// Checks four interpreter instructions by pushing operands on the Ref stack, calling the
// instruction's function directly and examining what it leaves behind. Operands mostly come from
// Pushers, callables that push one value when invoked, so a table row can describe an object
// without holding a Ref to it. Results are read from the stack, from gRefTop (-1 when the stack is
// empty) and from gSlotFound. A refused operand ends the process, so those calls run in a child
// process and leave the parent's stack as it was.
class PathsTest : public InterpTest {
 protected:
  // Runs a get-path on what the two pushers make and returns the value.
  static Ref GetPath(const Pusher& object, const Pusher& path, uint8_t flag = 0) {
    // The object must lie below the path. The popped result is no longer on the stack, where the
    // collector would keep it alive and update it if its object moved.
    object();
    path();
    InsGetPath(flag);
    return PopRef();
  }
};

TEST_F(PathsTest, MakeArrayTakesElementsInOrderAndTheClassOnTop) {
  PushRef(IntToRef(10));
  PushRef(IntToRef(20));
  PushRef(InternSymbol("foo"));
  InsMakeArray(2);
  // Index 0 is the only entry left: two elements and the class went in, one array came out.
  ASSERT_EQ(gRefTop, 0);
  Ref array = PopRef();
  ASSERT_TRUE(IsArray(array));
  EXPECT_TRUE(IsSymbolNamed(ClassOrMap(RefToPointer(array)), "foo"));
  EXPECT_EQ(SlotCount(RefToPointer(array)), 2u);
  EXPECT_EQ(Element(array, 0), IntToRef(10));
  EXPECT_EQ(Element(array, 1), IntToRef(20));
}

TEST_F(PathsTest, MakeArrayOfAComputedSizeHoldsNils) {
  for (int size : {3, 0}) {
    PushRef(IntToRef(size));
    PushRef(InternSymbol("foo"));
    // The operand 0xFFFF makes the instruction take the size from the stack, just below the class,
    // instead of taking elements.
    InsMakeArray(0xFFFF);
    Ref array = PopRef();
    ASSERT_TRUE(IsArray(array));
    EXPECT_TRUE(IsSymbolNamed(ClassOrMap(RefToPointer(array)), "foo"));
    ASSERT_EQ(SlotCount(RefToPointer(array)), static_cast<uint32_t>(size));
    for (int i = 0; i < size; ++i) EXPECT_EQ(Element(array, i), kNil);
  }
  // One below the range, one above it, and a non-integer. An object's size has 24 bits in its
  // header word: 12 header bytes plus 4 * 4194300 slots make 16777212, and one more slot would
  // need 2^24.
  for (Ref size : {IntToRef(-1), IntToRef(4194301), kNil}) {
    PushRef(size);
    PushRef(kNil);
    EXPECT_EXIT(InsMakeArray(0xFFFF), ::testing::ExitedWithCode(1),
                "^InsMakeArray: array size must be an integer from 0 to 4194300\n$");
    // The pops happened in the child process, so both operands are still here.
    EmptyRefStack();
  }
}

TEST_F(PathsTest, MakeFrameNeedsAMapNamingExactlyItsSlots) {
  // Element 0 of a map is its supermap or nil; the slot names follow, in the order the values are
  // pushed.
  Pusher ab = Array({Nil(), Sym("a"), Sym("b")});
  PushRef(IntToRef(1));
  PushRef(IntToRef(2));
  ab();
  InsMakeFrame(2);
  Ref frame = PopRef();
  ASSERT_TRUE(IsFrame(frame));
  EXPECT_EQ(Slot(frame, "a"), IntToRef(1));
  EXPECT_EQ(Slot(frame, "b"), IntToRef(2));

  // Supermaps that name nothing add no slots.
  for (Pusher map : {Array({Array({Nil()}), Sym("a"), Sym("b")}),
                     Array({Array({Array({Nil()})}), Sym("a"), Sym("b")})}) {
    PushRef(IntToRef(1));
    PushRef(IntToRef(2));
    map();
    InsMakeFrame(2);
    frame = PopRef();
    ASSERT_TRUE(IsFrame(frame));
    EXPECT_EQ(Slot(frame, "b"), IntToRef(2));
  }

  // Names are counted over all map levels and must come to 2. [nil, a, b, c] gives 3, [nil, a]
  // gives 1, and a z in a supermap, however deep, gives 1 + 2 = 3. One report serves both
  // directions and a supermap that is an integer.
  struct Case {
    Pusher map;
    const char* expected;
  } cases[] = {
      {Array({Nil(), Sym("a"), Sym("b"), Sym("c")}), "^InsMakeFrame: frame map larger than frame; not implemented\n$"},
      {Array({Nil(), Sym("a")}), "^InsMakeFrame: frame map larger than frame; not implemented\n$"},
      {Array({Array({Nil(), Sym("z")}), Sym("a"), Sym("b")}),
       "^InsMakeFrame: frame map larger than frame; not implemented\n$"},
      {Array({Array({Array({Nil(), Sym("z")})}), Sym("a"), Sym("b")}),
       "^InsMakeFrame: frame map larger than frame; not implemented\n$"},
      {Array({Int(3), Sym("a"), Sym("b")}), "^InsMakeFrame: frame map larger than frame; not implemented\n$"},
      {Frame({{"a", Nil()}, {"b", Nil()}}), "^InsMakeFrame: frame map must be an array\n$"},
      {Int(0), "^InsMakeFrame: frame map must be an array\n$"},
  };
  for (const Case& c : cases) {
    EmptyRefStack();
    PushRef(IntToRef(1));
    PushRef(IntToRef(2));
    c.map();
    EXPECT_EXIT(InsMakeFrame(2), ::testing::ExitedWithCode(1), c.expected);
  }
  // With the valid map as the only operand, fetching the values is what underflows.
  EmptyRefStack();
  ab();
  EXPECT_EXIT(InsMakeFrame(2), ::testing::ExitedWithCode(1), "^PopRef: Ref stack underflow\n$");
}

TEST_F(PathsTest, GetPathWalksSymbolsThroughProtosButNotParents) {
  Pusher nested = Frame({{"a", Frame({{"b", Int(5)}})}});
  EXPECT_EQ(GetPath(nested, Array({Sym("a"), Sym("b")})), IntToRef(5));
  // A missing last slot is nil even with flag 1, because the step was applied to a frame.
  EXPECT_EQ(GetPath(nested, Array({Sym("a"), Sym("c")}), 1), kNil);
  // x yields nil, and with flag 0 applying y to nil yields nil again. Flag 1 turns that same step
  // into the exit below.
  EXPECT_EQ(GetPath(nested, Array({Sym("x"), Sym("y")}), 0), kNil);
  Ref same = GetPath(nested, Array({}));
  ASSERT_TRUE(IsFrame(same)) << "an empty path yields the object";
  EXPECT_TRUE(IsFrame(Slot(same, "a")));
  EmptyRefStack();
  nested();
  Array({Sym("x"), Sym("y")})();
  EXPECT_EXIT(InsGetPath(1), ::testing::ExitedWithCode(1), "^DoPathIteration: B equals 1 and object is nil\n$");
  EmptyRefStack();

  Pusher inheriting = Frame({{"_proto", Frame({{"p", Int(1)}})}, {"_parent", Frame({{"q", Int(2)}})}});
  EXPECT_EQ(GetPath(inheriting, Sym("p")), IntToRef(1));
  EXPECT_EQ(GetPath(inheriting, Sym("q")), kNil);
  EXPECT_FALSE(gSlotFound);
}

TEST_F(PathsTest, SlotFoundTellsANilSlotFromAMissingOne) {
  // Both paths here give nil, so gSlotFound alone tells them apart.
  GetPath(Frame({{"a", Frame({{"b", Nil()}})}}), Array({Sym("a"), Sym("b")}));
  EXPECT_TRUE(gSlotFound);
  GetPath(Frame({{"a", Frame({})}}), Array({Sym("a"), Sym("b")}));
  EXPECT_FALSE(gSlotFound);
}

TEST_F(PathsTest, IntegerStepsIndexArrays) {
  EXPECT_EQ(GetPath(Array({Int(7), Int(8), Int(9)}), Int(1)), IntToRef(8));
  EXPECT_EQ(GetPath(Frame({{"a", Array({Int(7), Int(8)})}}), Array({Sym("a"), Int(1)})), IntToRef(8));
  Array({Int(7), Int(8), Int(9)})();
  // Index 3 is one past the last element, 2.
  PushRef(IntToRef(3));
  EXPECT_EXIT(InsGetPath(0), ::testing::ExitedWithCode(1), "^Aref: ");
}

TEST_F(PathsTest, GetPathReports) {
  // Flag 0 excuses only a nil object: in the last two rows slot a is found, but b is then applied
  // to an integer or an array, which stops.
  struct Case {
    Pusher object, path;
    const char* expected;
  } cases[] = {
      {Int(3), Sym("a"), "^InsGetPath: object must be array or frame\n$"},
      {Binary({0, 65, 0, 0}, Sym("String")), Int(0), "^InsGetPath: object must be array or frame\n$"},
      {Frame({{"a", Int(1)}}), Raw(kTrue), "^DoPathIteration: path expression element is not symbol or integer\n$"},
      {Frame({{"a", Int(1)}}), Array({Sym("a"), Sym("b")}),
       "^DoPathIteration: slot name applied to an object that is not a frame\n$"},
      {Frame({{"a", Array({})}}), Array({Sym("a"), Sym("b")}),
       "^DoPathIteration: slot name applied to an object that is not a frame\n$"},
  };
  for (const Case& c : cases) {
    EmptyRefStack();
    c.object();
    c.path();
    EXPECT_EXIT(InsGetPath(0), ::testing::ExitedWithCode(1), c.expected);
  }
}

TEST_F(PathsTest, SetPathAssignsAndPushesTheValueOnlyWithTheFlag) {
  Frame({{"a", Int(1)}})();
  // set-path consumes the object's Ref, so a second copy stays on the stack to inspect the frame
  // afterwards.
  PushRef(PeekRef(0));
  PushRef(InternSymbol("b"));
  PushRef(IntToRef(2));
  InsSetPath(1);
  EXPECT_EQ(PopRef(), IntToRef(2));
  ASSERT_EQ(gRefTop, 0);
  EXPECT_EQ(Slot(PeekRef(0), "b"), IntToRef(2)) << "the missing slot was added";
  EXPECT_EQ(Slot(PeekRef(0), "a"), IntToRef(1));

  Array({Int(7), Int(8)})();
  PushRef(PeekRef(0));
  PushRef(IntToRef(0));
  PushRef(kTrue);
  InsSetPath(0);
  // The frame from the first half and the kept array make index 1; a pushed value would have made
  // it 2.
  ASSERT_EQ(gRefTop, 1);
  EXPECT_EQ(Element(PeekRef(0), 0), kTrue);
}

TEST_F(PathsTest, SetPathReports) {
  // Unlike get-path, even a one-symbol path array is refused. The step must also suit the object's
  // kind, and a one-element array accepts only index 0.
  struct Case {
    Pusher object, path;
    const char* expected;
  } cases[] = {
      {Int(1), Sym("a"), "^InsSetPath: object must be array or frame\n$"},
      {Frame({}), Array({Sym("a")}), "^InsSetPath: path expression arrays not implemented yet\n$"},
      {Frame({}), Int(0), "^SetSlotOrArrayElement: expected array & integer or frame & symbol\n$"},
      {Array({Int(1)}), Sym("a"), "^SetSlotOrArrayElement: expected array & integer or frame & symbol\n$"},
      {Array({Int(1)}), Int(1), "^SetSlotOrArrayElement: array index out of bounds\n$"},
      {Array({Int(1)}), Int(-1), "^SetSlotOrArrayElement: array index out of bounds\n$"},
  };
  for (const Case& c : cases) {
    EmptyRefStack();
    c.object();
    c.path();
    // The value goes on last, above the path; nil will do, since each row exits with a report.
    PushRef(kNil);
    EXPECT_EXIT(InsSetPath(0), ::testing::ExitedWithCode(1), c.expected);
  }
}

}  // namespace
}  // namespace zvr::test

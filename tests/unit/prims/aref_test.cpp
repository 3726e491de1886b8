// aref and set-aref on arrays and strings: elements, string units with the
// terminating one, the store of a value that is not a character, read-only
// objects, and every report in the order of the checks.
#include "prims_fixture.h"

namespace zvr::test {
namespace {

// The numbers go to Prim as they are, so each must match the primitive's place in the dispatch.
enum : uint16_t { kAref = 2, kSetAref = 3 };

using ArefTest = PrimsTest;

TEST_F(ArefTest, ReadsAndWritesArrayElements) {
  EXPECT_EQ(Prim(kAref, {Array({Int(10), Int(20), Int(30)}), Int(1)}), IntToRef(20));
  EmptyRefStack();
  // Calling the pusher directly leaves the array on the stack. Stacked(0) then pushes the same
  // array again as an operand, so a reference to it survives the call and the write can be
  // checked. Afterwards the result is entry 0 and the array entry 1.
  Array({Int(10), Int(20)})();
  Prim(kSetAref, {Stacked(0), Int(1), Sym("v")});
  EXPECT_TRUE(IsSymbolNamed(PeekRef(0), "v")) << "set-aref returns the value";
  EXPECT_TRUE(IsSymbolNamed(GetArrayElement(PeekRef(1), 1), "v"));
  EXPECT_EQ(GetArrayElement(PeekRef(1), 0), IntToRef(10));
}

// "ab" takes three units, 'a', 'b' and 0, so index 2 is valid and reads the terminator. Each
// PopRef drops a result so that Stacked(0) finds the string again.
TEST_F(ArefTest, ReadsAndWritesStringUnitsTheTerminatorIncluded) {
  Str("ab")();
  EXPECT_EQ(Prim(kAref, {Stacked(0), Int(0)}), CharToRef('a'));
  PopRef();
  EXPECT_EQ(Prim(kAref, {Stacked(0), Int(2)}), CharToRef(0));
  PopRef();
  EXPECT_EQ(Prim(kSetAref, {Stacked(0), Int(1), Char(0x20AC)}), CharToRef(0x20AC));
  PopRef();
  // Unit 1 starts at byte 2, hence data[2] and data[3] for 0x20AC.
  const uint8_t* data = DataAddress(RefToPointer(PeekRef(0)));
  EXPECT_EQ(data[2], 0x20);
  EXPECT_EQ(data[3], 0xAC) << "units are stored most significant byte first";
  EXPECT_EQ(Prim(kAref, {Stacked(0), Int(1)}), CharToRef(0x20AC));
  PopRef();
  // A value that is not a character stores its bits 4 to 19 as the unit.
  EXPECT_EQ(Prim(kSetAref, {Stacked(0), Int(0), Int(0x12345)}), IntToRef(0x12345));
  PopRef();
  // Int(0x12345) is the Ref 0x48D14, whose bits 4 to 19 are 0x48D1. The stored unit is therefore
  // 0x48D1, while set-aref still returned the full integer.
  EXPECT_EQ(Prim(kAref, {Stacked(0), Int(0)}), CharToRef(RefToChar(IntToRef(0x12345))));
  EXPECT_EQ(DataLength(RefToPointer(PeekRef(1))), 6u) << "nothing written beyond the string";
}

TEST_F(ArefTest, WritesIntoReadOnlyObjectsAreRefusedAndAClonedCopyIsWritable) {
  const Ref string = ReadOnlyString("ab");
  EXPECT_EQ(Prim(kAref, {Raw(string), Int(0)}), CharToRef('a')) << "reading a package string is allowed";
  EmptyRefStack();
  // EXPECT_EXIT runs its statement in a child process, so the operands pushed there do not reach
  // this stack.
  EXPECT_EXIT(Prim(kSetAref, {Raw(string), Int(0), Char('z')}), ::testing::ExitedWithCode(1),
              Report("Aref: read-only"));
  Prim(19, {Raw(string)});  // Clone
  // The clone is on top of the stack after the call, so Stacked(0) is the copy. The last two
  // checks show that the write changed it and left the package's string as it was.
  EXPECT_EQ(Prim(kSetAref, {Stacked(0), Int(0), Char('z')}), CharToRef('z'));
  PopRef();
  EXPECT_EQ(Text(PeekRef(0)), "zb");
  EXPECT_EQ(Text(string), "ab");
}

TEST_F(ArefTest, ChecksStopInTheirOrder) {
  // Four zero bytes make one slot, so index 5 below is also out of bounds and the report shows
  // which check comes first.
  const Ref readOnlyArray = ReadOnlyObject(kKindArray, kNil, {0, 0, 0, 0});
  struct Case {
    uint16_t primitive;
    std::vector<Pusher> operands;
    const char* report;
  };
  // Most rows sit on a boundary or break two rules at once. With "ab", index 2 is the terminator
  // and 3 the first bad one. The last row gives set-aref two of its three operands.
  const Case cases[] = {
      {kAref, {Array({Int(1)}), Real(0.0)}, "Aref: index for aref/set-aref must be an integer"},
      {kAref, {Int(5), Nil()}, "Aref: index for aref/set-aref must be an integer"},  // the index first
      {kAref, {Array({Int(1)}), Int(-1)}, "Aref: index for aref/set-aref must be non-negative"},
      {kAref, {Int(5), Int(-1)}, "Aref: index for aref/set-aref must be non-negative"},
      {kAref, {Int(5), Int(0)}, "Aref: object for aref/set-aref can't be immediate"},
      {kAref, {Raw(0xFFFFFFF3), Int(0)}, "Aref: object for aref/set-aref can't be immediate"},
      {kSetAref, {Raw(readOnlyArray), Int(5), Int(0)}, "Aref: read-only"},  // before the bounds
      {kAref, {Array({Int(1), Int(2), Int(3)}), Int(3)}, "Aref: array index out of bounds"},
      {kSetAref, {Array({}), Int(0), Int(0)}, "Aref: array index out of bounds"},
      {kAref, {Str("ab"), Int(3)}, "Aref: string index out of bounds"},
      {kAref, {Real(1.0), Int(0)}, "Aref: binary object is not a string"},
      {kAref, {Frame({{"a", Int(1)}}), Int(0)}, "Aref: object for aref/set-aref must be array or string"},
      {kSetAref, {Int(1), Int(2)}, "PopRef: Ref stack underflow"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(Prim(c.primitive, c.operands), ::testing::ExitedWithCode(1), Report(c.report)) << c.report;
  }
}

}  // namespace
}  // namespace zvr::test

// The object primitives: Length, Clone, SetClass, AddArraySlot, Stringer,
// HasPath and ClassOf's table, with their reports.
#include "prims_fixture.h"

namespace zvr::test {
namespace {

using namespace bc;

// Tests run each primitive by number on operands that pushers put on the Ref stack, and judge it
// by the single Ref it leaves there and by the changed object. An object that must outlive the
// call is pushed first and passed as Stacked(n), so it stays below the result as a root, and later
// checks read it back with PeekRef. Results pile up until PopRef or EmptyRefStack removes them,
// which keeps the stack positions in the checks right. Fatal reports are tested with EXPECT_EXIT,
// whose child process ends while the machine of the test itself stays as it was.
enum : uint16_t {
  kLength = 18, kClone = 19, kSetClass = 20, kAddArraySlot = 21, kStringer = 22, kHasPath = 23, kClassOf = 24,
};

using ObjectsTest = PrimsTest;

// An object of a kind that is neither binary, array nor frame (flags 0x42).
Pusher OtherKind(uint32_t dataLength) {
  return [dataLength] {
    const uint32_t object = AllocateObject(dataLength, 0x42);
    SetClassOrMap(object, kNil);
    // The data is cleared because the allocation is not relied on to do so; a length of 0 clears
    // nothing.
    std::memset(DataAddress(object), 0, dataLength);
    PushRef(PointerToRef(object));
  };
}

TEST_F(ObjectsTest, Length) {
  struct Case {
    Pusher x;
    int32_t expected;
    const char* what;
  };
  // Binary objects count bytes and slotted ones count slots: "ab" is three units of two bytes, so
  // 6. The last row has 8 bytes of data and still gives 0, so its length can't come from the data
  // size.
  const Case cases[] = {
      {Str("ab"), 6, "a string of units a, b, 0: bytes"},
      {Array({Int(1), Int(2)}), 2, "[1, 2]"},
      {Array({}), 0, "[]"},
      {Frame({{"a", Int(1)}, {"b", Int(2)}, {"c", Int(3)}}), 3, "a frame of three slots"},
      {Real(1.0), 8, "a real"},
      {OtherKind(8), 0, "an object of another kind"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prim(kLength, {c.x}), IntToRef(c.expected)) << c.what;
    // Without this, each row would leave its result on a stack that holds only 32 entries.
    EmptyRefStack();
  }
  for (Ref immediate : {IntToRef(5), kNil, CharToRef('a'), Ref{0x0000000F}}) {
    EXPECT_EXIT(Prim(kLength, {Raw(immediate)}), ::testing::ExitedWithCode(1),
                Report("FqfnLength: unexpected immediate"));
  }
}

TEST_F(ObjectsTest, CloneCopiesTheObjectButNotWhatItsSlotsDesignate) {
  // An immediate has no object to copy, so the very same word must come back.
  for (Ref immediate : {IntToRef(5), kNil, Ref{0x0000000F}}) {
    EXPECT_EQ(Prim(kClone, {Raw(immediate)}), immediate);
    PopRef();
  }
  Array({Str("x"), Int(2)}, Sym("point"))();
  // Stacked(0) pushes a second Ref to the array, which the primitive consumes. Afterwards the
  // original is at PeekRef(1) and the copy at PeekRef(0); both addresses are taken only now, as
  // the allocation may have moved the original.
  Prim(kClone, {Stacked(0)});
  const uint32_t original = RefToPointer(PeekRef(1));
  const uint32_t copy = RefToPointer(PeekRef(0));
  EXPECT_NE(copy, original);
  EXPECT_EQ(SlotCount(copy), 2u);
  EXPECT_EQ(ClassOrMap(copy), ClassOrMap(original));
  EXPECT_EQ(ObjectSlot(copy, 0), ObjectSlot(original, 0)) << "the same string, not a copy";
  EXPECT_EQ(ObjectSlot(copy, 1), IntToRef(2));
  // The four bytes form the slot word 0x14, low byte first, which is the integer 5 (5 * 4). The
  // copy of a read-only object must land in the heap, where it can be changed.
  const Ref readOnly = ReadOnlyObject(kKindArray, kNil, {0x14, 0, 0, 0});
  Ref writable = Prim(kClone, {Raw(readOnly)});
  EXPECT_TRUE(IsInHeap(writable));
  EXPECT_EQ(GetArrayElement(writable, 0), IntToRef(5));
}

TEST_F(ObjectsTest, SetClassOfArraysAndBinariesStoresTheClassWord) {
  Array({Int(1)})();
  Ref result = Prim(kSetClass, {Stacked(0), Sym("point")});
  // The operand and the result are compared after the call, so both are current even if a
  // collection ran.
  EXPECT_EQ(result, PeekRef(1)) << "returns the object";
  PopRef();
  EXPECT_TRUE(IsSymbolNamed(Prim(kClassOf, {Stacked(0)}), "point"));
  EmptyRefStack();
  // A binary object given the class String becomes a string.
  Binary({0, 'h', 0, 0})();
  Prim(kSetClass, {Stacked(0), Sym("String")});
  EXPECT_TRUE(IsString(PeekRef(0)));
  EmptyRefStack();
  // Any Ref is accepted as a class.
  Array({})();
  Prim(kSetClass, {Stacked(0), Int(12)});
  // The class word holds the integer itself: no check insists on a symbol.
  EXPECT_EQ(ClassOrMap(RefToPointer(PeekRef(0))), IntToRef(12));
}

TEST_F(ObjectsTest, SetClassOfABinaryObjectIsSeenByInterning) {
  // A heap binary object that takes the symbol class mark becomes a symbol;
  // one that loses it is a symbol no more. Interning must see both changes.
  Sym("zork")();
  // Nine bytes match the layout of a symbol: four for the hash, four for the letters and one for
  // the terminating 0. The hash is filled in below, before the mark is set.
  Binary({0, 0, 0, 0, 'z', 'o', 'r', 'k', 0})();
  const uint32_t hash = SymbolHash("zork");
  std::memcpy(DataAddress(RefToPointer(PeekRef(0))), &hash, 4);
  Prim(kSetClass, {Stacked(0), Raw(kSymbolClassMark)});
  PopRef();
  EXPECT_TRUE(IsSymbolNamed(PeekRef(0), "zork"));
  // Two symbols of the same name now exist, with the older one at PeekRef(1). Interning must still
  // choose that one.
  EXPECT_EQ(InternSymbol("zork"), PeekRef(1)) << "the first in heap order";
  // Taking the mark from the older object leaves the former binary as the only zork. An interning
  // result remembered from the previous lookup would be wrong here.
  Prim(kSetClass, {Stacked(1), Nil()});
  PopRef();
  EXPECT_EQ(InternSymbol("zork"), PeekRef(0)) << "the old symbol lost its mark";
}

TEST_F(ObjectsTest, SetClassOfAFrameSetsOrAddsItsClassSlot) {
  Frame({{"a", Int(1)}})();
  Ref result = Prim(kSetClass, {Stacked(0), Sym("point")});
  EXPECT_EQ(result, PeekRef(1)) << "returns the frame";
  PopRef();
  // The frame began with the slot a alone, so the first call grows it from 1 slot to 2; the second
  // call must find class and overwrite it.
  EXPECT_EQ(SlotCount(RefToPointer(PeekRef(0))), 2u);
  EXPECT_TRUE(IsSymbolNamed(Slot(PeekRef(0), "class"), "point"));
  Prim(kSetClass, {Stacked(0), Sym("line")});
  PopRef();
  EXPECT_EQ(SlotCount(RefToPointer(PeekRef(0))), 2u) << "the slot is set, not added again";
  EXPECT_TRUE(IsSymbolNamed(Prim(kClassOf, {Stacked(0)}), "line"));
}

TEST_F(ObjectsTest, SetClassReports) {
  const Ref readOnly = ReadOnlyObject(kKindArray, kNil, {});
  EXPECT_EXIT(Prim(kSetClass, {Int(1), Sym("a")}), ::testing::ExitedWithCode(1),
              Report("FqfnSetClass: can't set class of immediate"));
  // A magic pointer is refused with the same report as an integer.
  EXPECT_EXIT(Prim(kSetClass, {Raw(0xFFFFFFF3), Sym("a")}), ::testing::ExitedWithCode(1),
              Report("FqfnSetClass: can't set class of immediate"));
  // An array would be accepted by its kind; only its place in the read-only window stops the
  // change.
  EXPECT_EXIT(Prim(kSetClass, {Raw(readOnly), Sym("a")}), ::testing::ExitedWithCode(1),
              Report("FqfnSetClass: read-only"));
}

TEST_F(ObjectsTest, AddArraySlotAppendsTheValue) {
  Array({}, Sym("list"))();
  // The result is the appended value, not the array, which stays reachable through the root below
  // it.
  EXPECT_EQ(Prim(kAddArraySlot, {Stacked(0), Int(7)}), IntToRef(7));
  PopRef();
  Prim(kAddArraySlot, {Stacked(0), Str("s")});
  PopRef();
  // The address is taken after both appends, because either one may move the array.
  const uint32_t array = RefToPointer(PeekRef(0));
  ASSERT_EQ(SlotCount(array), 2u);
  EXPECT_EQ(ObjectSlot(array, 0), IntToRef(7));
  EXPECT_EQ(Text(ObjectSlot(array, 1)), "s");
  EXPECT_TRUE(IsSymbolNamed(ClassOrMap(array), "list"));

  const Ref readOnly = ReadOnlyObject(kKindArray, kNil, {});
  // A frame has slots too, but only an array may grow this way.
  EXPECT_EXIT(Prim(kAddArraySlot, {Frame({}), Int(1)}), ::testing::ExitedWithCode(1),
              Report("FqfnAddArraySlot: not an array"));
  EXPECT_EXIT(Prim(kAddArraySlot, {Int(3), Int(1)}), ::testing::ExitedWithCode(1),
              Report("FqfnAddArraySlot: not an array"));
  EXPECT_EXIT(Prim(kAddArraySlot, {Raw(readOnly), Int(1)}), ::testing::ExitedWithCode(1),
              Report("FqfnAddArraySlot: read-only"));
}

TEST_F(ObjectsTest, AddArraySlotKeepsOperandsAcrossACollection) {
  // Garbage below the array (made without the fixture's collection at every
  // allocation), then a collection at the resize: it moves the array and the
  // value, and both must come out right.
  gStressCollections = false;
  for (int i = 0; i < 20; ++i) Make(Array({Int(i)}));
  Array({Int(1)})();
  Str("value")();
  // This is a plain copy of the Ref, which no collection updates, so it may only be compared and
  // not followed.
  const uint32_t arrayBefore = PeekRef(1);
  const int before = gRefTop;
  gStressCollections = true;
  // Stacked counts from the top at the moment it runs. The first pushes the array from below the
  // value; that push shifts everything by one, so the second Stacked(1) finds the value.
  Prim(kAddArraySlot, {Stacked(1), Stacked(1)});
  EXPECT_EQ(gRefTop, before + 1);
  EXPECT_NE(PeekRef(2), arrayBefore) << "the collection moved the array";
  EXPECT_EQ(Text(PeekRef(0)), "value");
  const uint32_t array = RefToPointer(PeekRef(2));
  ASSERT_EQ(SlotCount(array), 2u);
  EXPECT_EQ(ObjectSlot(array, 0), IntToRef(1));
  EXPECT_EQ(ObjectSlot(array, 1), PeekRef(1)) << "the string as moved";
}

TEST_F(ObjectsTest, StringerCallsThePackagesStringer) {
  // Stringer(array) returns Length(array) here: enough to see the argument.
  DefineGlobalFunction("Stringer", Function({.code = Code({GetVar(3), FreqFunc(kLength), Return()}), .numArgs = 1}));
  Array({Int(1), Int(2), Int(3)})();
  // The primitive only sets up the call, so CallFqfn is used directly: Prim would look for a
  // result before the function has run.
  CallFqfn(kStringer);
  EXPECT_EQ(gDepth, 0);
  EXPECT_TRUE(IsSymbolNamed(gFunctionStack[0].name, "Stringer"));
  RunCalls();
  // One entry is index 0. The operand is gone and only the function's result, the length 3,
  // remains.
  EXPECT_EQ(gRefTop, 0);
  EXPECT_EQ(PopRef(), IntToRef(3));
}

TEST_F(ObjectsTest, StringerWithoutTheFunctionReportsThroughTheBuiltInDispatch) {
  // With no global function of that name, the call falls through to the built-in functions, whose
  // report names the missing one.
  EXPECT_EXIT(Prim(kStringer, {Array({})}), ::testing::ExitedWithCode(1),
              Report("CallIgfn: no built-in global function: Stringer"));
}

TEST_F(ObjectsTest, HasPath) {
  // The pusher builds a new frame on each run, so no case sees an object left by another.
  Pusher nested = Frame({{"a", Frame({{"b", Int(1)}, {"n", Nil()}})}});
  struct Case {
    Pusher path;
    bool expected;
    const char* what;
  };
  const Case cases[] = {
      {Array({Sym("a"), Sym("b")}), true, "a.b"},
      {Array({Sym("a"), Sym("c")}), false, "a.c"},
      {Array({Sym("a"), Sym("n")}), true, "a.n holds nil but exists"},
      {Sym("a"), true, "a"},
      {Sym("A"), true, "names ignore case"},
      {Sym("z"), false, "z"},
  };
  for (const Case& c : cases) {
    // The answer tells whether the slot exists, not what it holds: a.n is nil and still gives
    // true.
    EXPECT_EQ(Prim(kHasPath, {nested, c.path}), c.expected ? kTrue : kNil) << c.what;
    EmptyRefStack();
  }
  // Element 0 exists in this array, yet the report comes from the kind of the object before any
  // lookup matters.
  EXPECT_EXIT(Prim(kHasPath, {Array({Int(1)}), Int(0)}), ::testing::ExitedWithCode(1),
              Report("FqfnHasPath: only frames supported"));
  EXPECT_EXIT(Prim(kHasPath, {Nil(), Sym("a")}), ::testing::ExitedWithCode(1),
              Report("FqfnHasPath: only frames supported"));
}

TEST_F(ObjectsTest, ClassOfTable) {
  struct Case {
    Pusher x;
    const char* symbol;  // nullptr: the result is the Ref in raw
    Ref raw;
    const char* what;
  };
  // A class slot of nil counts as no class slot, while other values come back unchanged, as with
  // 4. For arrays the class word decides alone, so an array that carries the symbol class mark is
  // called a symbol.
  const Case cases[] = {
      {Int(5), "int", 0, "5"},
      {Char('a'), "char", 0, "$a"},
      {Raw(kTrue), "Boolean", 0, "true"},
      {Nil(), "Weird_Immediate", 0, "nil"},
      {Raw(0x0000000A), "Weird_Immediate", 0, "another immediate"},
      {Raw(kSymbolClassMark), "Weird_Immediate", 0, "the symbol class mark itself"},
      {Raw(0xFFFFFFF3), nullptr, kNil, "a magic pointer"},
      {Str("ab"), "String", 0, "a string"},
      {Real(1.5), "Real", 0, "a real"},
      {Sym("foo"), "symbol", 0, "a symbol"},
      {Frame({}), "frame", 0, "{}"},
      {Frame({{"class", Sym("point")}}), "point", 0, "{class: 'point}"},
      {Frame({{"class", Nil()}}), "frame", 0, "{class: nil}"},
      {Frame({{"class", Int(4)}}), nullptr, IntToRef(4), "{class: 4}"},
      {Array({}), nullptr, kNil, "an array of class nil"},
      {Array({}, Int(9)), nullptr, IntToRef(9), "an array of class 9"},
      {Array({}, Raw(kSymbolClassMark)), "symbol", 0, "an array with the symbol class mark"},
      {OtherKind(0), "Weird_Immediate", 0, "an object of another kind"},
  };
  for (const Case& c : cases) {
    Ref r = Prim(kClassOf, {c.x});
    // The null pointer selects the comparison, since a raw of 0 is itself a valid Ref, the integer
    // 0.
    if (c.symbol != nullptr) {
      EXPECT_TRUE(IsSymbolNamed(r, c.symbol)) << c.what;
    } else {
      EXPECT_EQ(r, c.raw) << c.what;
    }
    EmptyRefStack();
  }
}

}  // namespace
}  // namespace zvr::test

// The instruction loop: decoding (short and long B), constants, branches,
// locals, counted loops, returns, and the reports for invalid or out-of-range
// code, each with its function-stack dump.
#include "interp_fixture.h"

namespace zvr::test {
namespace {

using namespace bc;

// Every case runs through both dispatches of the loop.
class LoopTest : public InterpTest, public ::testing::WithParamInterface<LoopDispatch> {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    savedDispatch_ = gLoopDispatch;
    gLoopDispatch = GetParam();
  }
  void TearDown() override {
    gLoopDispatch = savedDispatch_;
    InterpTest::TearDown();
  }
  LoopDispatch savedDispatch_ = LoopDispatch::kSwitch;
};

std::vector<LoopDispatch> Dispatches() {
  if (HasThreadedDispatch()) return {LoopDispatch::kThreaded, LoopDispatch::kSwitch};
  return {LoopDispatch::kSwitch};
}

TEST_P(LoopTest, PushConstantDecodesShortAndLongForms) {
  struct Case {
    Bytes code;
    Ref expected;
  } cases[] = {
      {{0x27, 0x00, 0x1A, 0x02}, kTrue},
      {{0x27, 0xFF, 0xFC, 0x02}, IntToRef(-1)},
      {{0x20, 0x02}, IntToRef(0)},
      {{0x22, 0x02}, kNil},
      {{0x24, 0x02}, IntToRef(1)},
      {{0x23, 0x02}, 3},
      {{0x26, 0x02}, CharToRef(0)},
      {{0x27, 0x1F, 0xFC, 0x02}, IntToRef(2047)},
      {{0x27, 0x7F, 0xF6, 0x02}, CharToRef(0x7FF)},
  };
  for (const Case& c : cases) {
    EmptyRefStack();
    EXPECT_EQ(Run(Function({.code = c.code})), c.expected);
    EXPECT_EQ(gRefTop, 0) << "the result alone stays on the Ref stack";
    EXPECT_EQ(gDepth, -1);
  }
}

TEST_P(LoopTest, ReturnLeavesTheResultForTheCallerAndResumesIt) {
  // The caller invokes its argument (a function returning 7), then adds a
  // marker below the result to show that it went on after the call.
  Ref result = Run(Function({.code = Code({PushInt(5), GetVar(3), Invoke(0), Return()}), .numArgs = 1}),
                   {Function({.code = Code({PushInt(7), Return()})})});
  EXPECT_EQ(result, IntToRef(7));
  EXPECT_EQ(PeekRef(1), IntToRef(5));
}

TEST_P(LoopTest, PushAndLocals) {
  Ref result = Run(Function({.code = Code({Push(1), SetVar(3), GetVar(3), Dup(), Pop(), Return()}),
                             .literals = {Int(10), Sym("hello")},
                             .locals = {"x"}}));
  EXPECT_TRUE(IsSymbolNamed(result, "hello"));
}

TEST_P(LoopTest, BranchesPopTheirValueAndOnlyNilIsFalse) {
  // branch-if-false on the integer 0 falls through; branch-if-true on 0 jumps.
  // The taken path pushes the character 0 (the constant 6), the other 1.
  Bytes code = Code({PushInt(0),        // 0
                     BranchIfFalse(6),  // 1: not taken
                     PushInt(0),        // 2
                     BranchIfTrue(6),   // 3: taken
                     PushInt(1),        // 4
                     Return(),          // 5
                     PushConstant(6),   // 6
                     Return()});        // 7
  ASSERT_EQ(code.size(), 8u);
  EXPECT_EQ(Run(Function({.code = code})), CharToRef(0));
  EXPECT_EQ(gRefTop, 0) << "both branches popped their values";

  Bytes nilCode = Code({PushNil(), BranchIfTrue(5), PushNil(), BranchIfFalse(6), Return(), Return(), PushConstant(6),
                        Return()});
  ASSERT_EQ(nilCode.size(), 8u);
  EmptyRefStack();
  EXPECT_EQ(Run(Function({.code = nilCode})), CharToRef(0));
  EXPECT_EQ(gRefTop, 0);
}

TEST_P(LoopTest, CountedLoopSumsWithIncrVar) {
  // sum := 0; for i := 1 to 10 do sum := sum + i (sum in local 3, i in 4).
  Bytes head = Code({PushInt(0), SetVar(3), PushInt(0), SetVar(4)});      // 0..3: i := start - 1
  Bytes test = Code({PushInt(1), IncrVar(4), PushInt(10), LoopNotDone(14)});  // 4..11
  Bytes exit = Code({GetVar(3), Return()});                                 // 12, 13
  Bytes body = Code({GetVar(4), IncrVar(3), Pop(), Pop(), Branch(4)});       // 14..: sum += i
  ASSERT_EQ(head.size() + test.size() + exit.size(), 14u);
  Bytes code = Code({head, test, exit, body});
  EXPECT_EQ(Run(Function({.code = code, .locals = {"sum", "i"}})), IntToRef(55));
  EXPECT_EQ(gRefTop, 0);
}

TEST_P(LoopTest, IncrVarAddsAndKeepsTheIncrement) {
  Ref result = Run(Function({.code = Code({PushInt(5), SetVar(3), PushInt(3), IncrVar(3), Return()}), .locals = {"x"}}));
  EXPECT_EQ(result, IntToRef(8));
  EXPECT_EQ(PeekRef(1), IntToRef(3));
}

TEST_P(LoopTest, BranchIfLoopNotDoneComparesBySign) {
  struct Case {
    int incr, index, limit;
    bool branches;
  } cases[] = {{1, 3, 3, true}, {1, 4, 3, false}, {-1, 1, 1, true}, {-1, 0, 1, false}, {2, -5, -4, true},
               {1, -8192, 8191, true}, {-3, 8191, -8192, true}, {-1, -8192, 8191, false}};
  for (const Case& c : cases) {
    // 0: branch to 3; 1, 2: the taken path; 3: the test, branching to 1.
    Bytes code = Code({Branch(3), PushInt(1), Return(), PushInt(c.incr), PushInt(c.index), PushInt(c.limit),
                       LoopNotDone(1), PushInt(0), Return()});
    EmptyRefStack();
    EXPECT_EQ(Run(Function({.code = code})), IntToRef(c.branches ? 1 : 0))
        << c.incr << " " << c.index << " " << c.limit;
  }
}

// The operators that the loop does itself on integers and arrays give what
// their primitives give, and hand every other case to the primitive, reports
// and their order included.
TEST_P(LoopTest, OperatorsDoneInTheLoopAgreeWithThePrimitives) {
  const Pusher array = Array({Int(10), Int(20), Int(30)});
  struct Case {
    std::vector<Pusher> literals;  // pushed in order, then freq-func
    uint32_t primitive;
    Ref expected;
  } cases[] = {
      {{Int(3), Int(4)}, 0, IntToRef(7)},
      {{Int(536870911), Int(1)}, 0, IntToRef(-536870912)},
      {{Int(3), Int(4)}, 1, IntToRef(-1)},
      {{Int(-3), Int(4)}, 7, IntToRef(-12)},
      {{Int(5), Int(5)}, 6, kNil},
      {{Int(5), Int(6)}, 6, kTrue},
      {{Sym("abc"), Sym("ABC")}, 6, kNil},
      {{Int(6), Int(3)}, 14, IntToRef(2)},
      {{Int(-1), Int(5)}, 14, IntToRef(5)},
      {{Int(6), Int(3)}, 15, IntToRef(7)},
      {{Nil()}, 5, kTrue},
      {{Int(0)}, 5, kNil},
      {{Int(65536), Int(65536)}, 7, IntToRef(0)},
      {{Int(-536870912), Int(1)}, 1, IntToRef(536870911)},
      {{Int(5), Int(5)}, 4, kTrue},
      {{Int(5), Int(6)}, 4, kNil},
      {{Sym("abc"), Sym("ABC")}, 4, kTrue},
      {{Int(-2), Int(1)}, 10, kTrue},
      {{Int(1), Int(-2)}, 10, kNil},
      {{Int(1), Int(-2)}, 11, kTrue},
      {{Raw(CharToRef('a')), Raw(CharToRef('b'))}, 10, kTrue},
      {{array, Int(2)}, 2, IntToRef(30)},
      {{array, Int(0)}, 2, IntToRef(10)},
  };
  for (const Case& c : cases) {
    Bytes code;
    for (uint32_t i = 0; i < c.literals.size(); ++i) code = Code({code, Push(i)});
    code = Code({code, FreqFunc(c.primitive), Return()});
    EmptyRefStack();
    EXPECT_EQ(Run(Function({.code = code, .literals = c.literals})), c.expected) << "primitive " << c.primitive;
    EXPECT_EQ(gRefTop, 0);
  }

  // set-aref stores and leaves the value; the array is read back.
  Bytes store = Code({GetVar(3), PushInt(1), PushInt(7), FreqFunc(3), GetVar(3), PushInt(1), FreqFunc(2),
                      FreqFunc(0), Return()});
  EmptyRefStack();
  EXPECT_EQ(Run(Function({.code = store, .numArgs = 1}), {array}), IntToRef(14));
  // As a statement, with the pop after it: what lay below is on top again,
  // and a pop that ends the code leaves the next fetch to report.
  Bytes statement = Code({PushInt(42), GetVar(3), PushInt(0), PushInt(5), FreqFunc(3), Pop(), Return()});
  EmptyRefStack();
  EXPECT_EQ(Run(Function({.code = statement, .numArgs = 1}), {array}), IntToRef(42));
  EXPECT_EQ(gRefTop, 0);
  EmptyRefStack();
  EXPECT_EXIT(Run(Function({.code = Code({GetVar(3), PushInt(0), PushInt(5), FreqFunc(3), Pop()}), .numArgs = 1}),
                  {array}),
              ::testing::ExitedWithCode(1),
              "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x7\\)\n$");

  // Mixed and real operands make a new real; 0 * inf is the default NaN.
  const Pusher half = [] { PushRef(MakeReal(1.5)); };
  const Pusher infinity = [] { PushRef(MakeReal(1.0 / 0.0)); };
  struct RealCase {
    std::vector<Pusher> literals;
    uint32_t primitive;
    double expected;
  } reals[] = {
      {{Int(1), half}, 0, 2.5}, {{half, half}, 0, 3.0},  {{half, Int(2)}, 1, -0.5},
      {{half, half}, 1, 0.0},   {{half, half}, 7, 2.25}, {{Int(3), half}, 7, 4.5},
  };
  for (const RealCase& c : reals) {
    Bytes code = Code({Push(0), Push(1), FreqFunc(c.primitive), Return()});
    EmptyRefStack();
    Ref result = Run(Function({.code = code, .literals = c.literals}));
    ASSERT_TRUE(IsReal(result)) << "primitive " << c.primitive;
    EXPECT_EQ(RealValue(result), c.expected) << "primitive " << c.primitive;
    EXPECT_EQ(gRefTop, 0);
  }
  EmptyRefStack();
  Ref nan = Run(Function({.code = Code({Push(0), Push(1), FreqFunc(7), Return()}),
                          .literals = {infinity, [] { PushRef(MakeReal(0.0)); }}}));
  ASSERT_TRUE(IsReal(nan));
  EXPECT_EQ(ReadBigEndian64(DataAddress(RefToPointer(nan))), 0xFFF8000000000000ull);

  struct Failure {
    std::vector<Pusher> literals;
    uint32_t primitive;
    const char* expected;
  } failures[] = {
      {{Int(1)}, 0, "^PopRef: Ref stack underflow\n"},
      {{Nil(), Int(1)}, 0, "^EnsureNumberOperands: invalid lower operand\n"},
      {{Int(1), Nil()}, 1, "^EnsureNumberOperands: invalid upper operand\n"},
      {{Nil(), Int(1)}, 10, "^Comparison: invalid operands\n"},
      {{array, Int(3)}, 2, "^Aref: array index out of bounds\n"},
      // Indices past what the loop takes itself, one whose element offset
      // would wrap in the header's size bits.
      {{array, Int(0x100000)}, 2, "^Aref: array index out of bounds\n"},
      {{array, Int(0x3FFFFC)}, 2, "^Aref: array index out of bounds\n"},
      {{array, Int(0x3FFFFC), Int(0)}, 3, "^Aref: array index out of bounds\n"},
      {{array, Int(-1)}, 2, "^Aref: index for aref/set-aref must be non-negative\n"},
      {{array, Nil()}, 2, "^Aref: index for aref/set-aref must be an integer\n"},
      {{Int(4), Int(0)}, 2, "^Aref: object for aref/set-aref can't be immediate\n"},
      {{array, Int(3), Int(0)}, 3, "^Aref: array index out of bounds\n"},
      {{array, Int(-1), Int(0)}, 3, "^Aref: index for aref/set-aref must be non-negative\n"},
      {{array, Nil(), Int(0)}, 3, "^Aref: index for aref/set-aref must be an integer\n"},
      {{Int(0), Int(0)}, 3, "^PopRef: Ref stack underflow\n"},
      {{Int(1), Nil()}, 14, "^EnsureIntegerOperands: expected both integer operands\n"},
      {{}, 5, "^PopRef: Ref stack underflow\n"},
  };
  for (const Failure& f : failures) {
    Bytes code;
    for (uint32_t i = 0; i < f.literals.size(); ++i) code = Code({code, Push(i)});
    code = Code({code, FreqFunc(f.primitive), Return()});
    EmptyRefStack();
    EXPECT_EXIT(Run(Function({.code = code, .literals = f.literals})), ::testing::ExitedWithCode(1), f.expected)
        << "primitive " << f.primitive;
  }
}

// An aref after two long get-vars, of the array and of the index, which the
// loop reads from the locals at once: results, stack and reports are those
// of the three instructions, with every check of the second get-var.
TEST_P(LoopTest, AnElementOfTwoLocalsAgreesWithItsInstructions) {
  const Bytes array = {0x7F, 0x00, 0x03}, index = {0x7F, 0x00, 0x04}, aref = FreqFunc(2);
  const Pusher elements = Array({Int(10), Int(20), Int(30)});
  struct Case {
    Bytes code;
    Pusher arrayArg, indexArg;
    Ref expected;
  } cases[] = {
      {Code({array, index, aref, Return()}), elements, Int(2), IntToRef(30)},
      {Code({array, index, aref, Return()}), elements, Int(0), IntToRef(10)},
      // What lay below stays; an aref at the fourth byte after another
      // instruction than get-var.
      {Code({PushInt(5), array, index, aref, FreqFunc(0), Return()}), elements, Int(1), IntToRef(25)},
      {Code({array, PushInt(1), PushNil(), Pop(), aref, Return()}), elements, Nil(), IntToRef(20)},
      {Code({array, {0x27, 0x00, 0x04}, aref, Return()}), elements, Int(0), IntToRef(20)},
  };
  for (const Case& c : cases) {
    EmptyRefStack();
    EXPECT_EQ(Run(Function({.code = c.code, .numArgs = 2}), {c.arrayArg, c.indexArg}), c.expected);
    EXPECT_EQ(gRefTop, 0);
  }

  Bytes full;
  for (int i = 0; i < 31; ++i) full = Code({full, PushNil()});
  struct Failure {
    Bytes code;
    Pusher arrayArg, indexArg;
    const char* expected;
  } failures[] = {
      {Code({array, index, aref, Return()}), elements, Int(3),
       "^Aref: array index out of bounds\n\nFunction stack:\n0: .*0x7\\)\n$"},
      {Code({array, index, aref, Return()}), elements, Nil(), "^Aref: index for aref/set-aref must be an integer\n"},
      {Code({array, index, aref, Return()}), Int(4), Int(0), "^Aref: object for aref/set-aref can't be immediate\n"},
      {Code({array, {0x7F, 0x00, 0x05}, aref, Return()}), elements, Int(0),
       "^InstructionLoop: local index beyond the argFrame\n\nFunction stack:\n0: .*0x6\\)\n$"},
      {Code({full, array, index, aref, Return()}), elements, Int(0),
       "^PushRef: Ref stack overflow\n\nFunction stack:\n0: .*0x25\\)\n$"},
      {Code({array, index, aref}), elements, Int(0),
       "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x7\\)\n$"},
  };
  for (const Failure& f : failures) {
    EmptyRefStack();
    EXPECT_EXIT(Run(Function({.code = f.code, .numArgs = 2}), {f.arrayArg, f.indexArg}),
                ::testing::ExitedWithCode(1), f.expected);
  }
}

// A comparison done in the loop that a long branch-if-true or branch-if-false
// follows branches at once, as the two instructions would; reports stay
// those of the comparison, with its own pc, and of the branch at the code's end.
TEST_P(LoopTest, AComparisonAndTheBranchAfterItAgreeWithTheirInstructions) {
  struct Case {
    int x, y;
    uint32_t primitive;
    bool truth;
  } cases[] = {{1, 2, 10, true}, {2, 1, 10, false}, {2, 2, 10, false}, {2, 1, 11, true}, {1, 2, 11, false},
               {-3, -3, 4, true}, {3, -3, 4, false}, {3, -3, 6, true}, {7, 7, 6, false}};
  for (const Case& c : cases) {
    for (uint8_t branch : {uint8_t{0x67}, uint8_t{0x6F}}) {  // long branch-if-true, branch-if-false
      Bytes compare = Code({Push(0), Push(1), FreqFunc(c.primitive)});
      const auto target = static_cast<uint8_t>(compare.size() + 3 + 2);
      Bytes code = Code({compare, {branch, 0x00, target}, PushInt(0), Return(), PushInt(1), Return()});
      const bool taken = c.truth == (branch == 0x67);
      EmptyRefStack();
      EXPECT_EQ(Run(Function({.code = code, .literals = {Int(c.x), Int(c.y)}})), IntToRef(taken ? 1 : 0))
          << c.x << " " << c.y << " primitive " << c.primitive << " branch " << int{branch};
      EXPECT_EQ(gRefTop, 0);
    }
  }
  struct Failure {
    Bytes code;
    std::vector<Pusher> literals;
    const char* expected;
  } failures[] = {
      {Code({Push(0), Push(1), FreqFunc(10), {0x6F, 0x00, 0x00}}), {Nil(), Int(1)},
       "^Comparison: invalid operands\n\nFunction stack:\n0: .*0x5\\)\n$"},
      {Code({Push(0), Push(1), FreqFunc(10), {0x67, 0x00, 0x00}}), {Int(2), Int(1)},
       "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x8\\)\n$"},
      {Code({Push(0), Push(1), FreqFunc(4), {0x67, 0x00}}), {Int(2), Int(1)},
       "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x3\\)\n$"},
  };
  for (const Failure& f : failures) {
    EmptyRefStack();
    EXPECT_EXIT(Run(Function({.code = f.code, .literals = f.literals})), ::testing::ExitedWithCode(1), f.expected);
  }
}

// Paths of one symbol: the frame's own slot in the loop, everything else
// (a slot of its _proto, a new slot, an array, a read-only frame) as the path
// routines do it.
TEST_P(LoopTest, PathsOfOneSymbolAgreeWithThePathRoutines) {
  const Pusher proto = Frame({{"p", Int(5)}});
  const Pusher frame = Frame({{"a", Int(1)}, {"_proto", proto}});
  auto run = [&](Bytes code, std::vector<Pusher> literals) {
    EmptyRefStack();
    return Run(Function({.code = Code({code, Return()}), .literals = literals, .numArgs = 1}), {frame});
  };
  EXPECT_EQ(run(Code({GetVar(3), Push(0), GetPath(0)}), {Sym("A")}), IntToRef(1));
  EXPECT_EQ(run(Code({GetVar(3), Push(0), GetPath(1)}), {Sym("p")}), IntToRef(5));
  EXPECT_EQ(run(Code({GetVar(3), Push(0), GetPath(0)}), {Sym("none")}), kNil);
  EXPECT_FALSE(gSlotFound);
  // set-path with flag 1 leaves the value, with 0 nothing; the frame is read back.
  EXPECT_EQ(run(Code({GetVar(3), Push(0), PushInt(7), SetPath(1), Pop(), GetVar(3), Push(0), GetPath(0)}), {Sym("a")}),
            IntToRef(7));
  EXPECT_EQ(gRefTop, 0);
  EXPECT_EQ(run(Code({GetVar(3), Push(0), PushInt(8), SetPath(0), GetVar(3), Push(0), GetPath(0)}), {Sym("new")}),
            IntToRef(8));
  EXPECT_EQ(gRefTop, 0);
  // The proto's slot is written into the frame itself, the proto keeps its own.
  EXPECT_EQ(run(Code({GetVar(3), Push(0), PushInt(9), SetPath(0), GetVar(3), Push(1), GetPath(0), Push(0), GetPath(0)}),
                {Sym("p"), Sym("_proto")}),
            IntToRef(5));
  EXPECT_EXIT(run(Code({PushNil(), Push(0), GetPath(0)}), {Sym("a")}), ::testing::ExitedWithCode(1),
              "^InsGetPath: object must be array or frame\n");
  EXPECT_EXIT(run(Code({GetVar(3), GetPath(0)}), {}), ::testing::ExitedWithCode(1), "^PopRef: Ref stack underflow\n");
}

// A store into a frame map by set-aref is seen by the next lookup: the
// frame's slot a is renamed b.
TEST_P(LoopTest, AStoreIntoAFrameMapChangesTheNextLookup) {
  gStressCollections = false;  // nothing moves but for the store
  const Pusher frame = Frame({{"a", Int(1)}});
  const Pusher mapOfFrame = [] { PushRef(ClassOrMap(RefToPointer(PeekRef(0)))); };
  Bytes code = Code({GetVar(3), Push(0), GetPath(0), Pop(),                           // a is found
                     GetVar(4), PushInt(1), Push(1), FreqFunc(3), Pop(),             // map[1] := 'b
                     GetVar(3), Push(0), GetPath(0), GetVar(3), Push(1), GetPath(0),  // a, b
                     PushNil(), MakeArray(2), Return()});
  Ref result = Run(Function({.code = code, .literals = {Sym("a"), Sym("b")}, .numArgs = 2}), {frame, mapOfFrame});
  ASSERT_TRUE(IsArray(result));
  EXPECT_EQ(Element(result, 0), kNil);
  EXPECT_EQ(Element(result, 1), IntToRef(1));
}

// What a get-path or set-path instruction remembers of its last answer holds
// only while the lookup's answer would: the same code run again after a
// store into the frame's map (in the heap) renames slot a to b reads nothing
// for a, and assigning a adds a slot instead of writing b's.
TEST_P(LoopTest, ARememberedPathAnswerIsDroppedByAStoreIntoTheFrameMap) {
  gStressCollections = false;  // nothing moves but for the store
  Frame({{"a", Int(1)}})();
  const Pusher getA = Function({.code = Code({GetVar(3), Push(0), GetPath(0), Return()}), .literals = {Sym("a")}, .numArgs = 1});
  const Pusher setA =
      Function({.code = Code({GetVar(3), Push(0), PushInt(5), SetPath(1), Return()}), .literals = {Sym("a")}, .numArgs = 1});
  auto run = [](const Pusher& function) {
    const Ref result = Run(function, {Stacked(0)});
    PopRef();
    return result;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(getA), IntToRef(1));  // taken from the cache from the second run on
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(setA), IntToRef(5));
  SetArrayElement(ClassOrMap(RefToPointer(PeekRef(0))), 1, InternSymbol("b"));
  EXPECT_EQ(run(getA), kNil);
  EXPECT_EQ(run(setA), IntToRef(5));
  EXPECT_EQ(Slot(PeekRef(0), "b"), IntToRef(5));
  EXPECT_EQ(SlotCount(RefToPointer(PeekRef(0))), 2u);
  EXPECT_EQ(Slot(PeekRef(0), "a"), IntToRef(5));
}

// A get-path whose slot the lookup cache knows still interns _proto, as the
// full lookup does, when it is not at hand.
TEST_P(LoopTest, AGetPathTheCacheAnswersInternsTheProtoLinkAsTheFullLookupDoes) {
  gStressCollections = false;  // the one collection below
  Frame({{"a", Int(1)}})();
  Function({.code = Code({GetVar(3), Push(0), GetPath(0), Return()}), .literals = {Sym("a")}, .numArgs = 1})();
  GCEntryPoint();
  ASSERT_FALSE(gProtoSymbol.IsCurrent());
  const Ref name = InternSymbol("a");  // the frame's map holds it: nothing is allocated
  GetOwnSlot(PeekRef(1), name);
  ASSERT_NE(CachedOwnSlot(PeekRef(1), name), nullptr);
  PushFunction(kCallInvoke, 1);
  InstructionLoop();
  EXPECT_EQ(PeekRef(0), IntToRef(1));
  EXPECT_TRUE(gProtoSymbol.IsCurrent());
}

// A return goes on in the caller's function as its slots stand then: a
// callee that gives its caller other instructions (without anything moving)
// makes the caller go on in those, at its saved pc.
TEST_P(LoopTest, ReturnTakesUpTheCallersInstructionsAsTheyStand) {
  gStressCollections = false;  // nothing moves: the callee's store alone
  Bytes replacement = Code({PushNil(), PushNil(), PushNil(), Pop(), PushInt(9), Return()});
  Pusher callee = Function({.code = Code({GetVar(3), Push(0), Push(1), SetPath(0), PushInt(1), Return()}),
                            .literals = {Sym("instructions"), Binary(replacement, Sym("instructions"))},
                            .numArgs = 1});
  Pusher caller = Function({.code = Code({GetVar(3), Push(0), Invoke(1), Return()}), .literals = {callee}, .numArgs = 1});
  // The caller gets itself as its argument.
  EXPECT_EQ(Run(Stacked(0), {caller}), IntToRef(9));
}

// The step of a counted loop (incr-var, a limit, branch-if-loop-not-done)
// counts as its three instructions do, and reports as they do, with incr-var
// in its one-byte form and in its long form.
TEST_P(LoopTest, TheStepOfACountedLoopCountsAndReportsAsItsInstructionsDo) {
  const Bytes incrVarForms[] = {IncrVar(3), {0xB7, 0x00, 0x03}};
  struct Case {
    int start, step, limit;
    Bytes limitCode;  // pushes the limit
  } cases[] = {{1, 1, 10, PushInt(10)}, {10, -1, 1, PushInt(1)}, {1, 3, 10, PushInt(10)}, {5, 1, 4, PushInt(4)},
               {-3, -2, -9, PushInt(-9)}, {1, 1, 12, Push(0)}, {1, 1, 3, GetVar(5)}, {1, 1, 300, PushInt(300)},
               {1, 1, 3, {0x7F, 0x00, 0x05}}, {1, 1, 12, {0x1F, 0x00, 0x00}},  // long forms of short Bs
               {0, 1, 0, PushInt(0)}, {-2, 1, 0, PushInt(0)}, {3, -1, 1, PushInt(1)}, {2, -1, -300, PushInt(-300)}};
  for (const Bytes& incrVar : incrVarForms) for (const Case& c : cases) {
    // 0: i := start - step; count := 0; limit local := 3; then the test.
    Bytes head = Code({PushInt(c.start - c.step), SetVar(3), PushInt(0), SetVar(4), PushInt(3), SetVar(5)});
    Bytes test = Code({PushInt(c.step), incrVar, c.limitCode});
    uint32_t testAt = static_cast<uint32_t>(head.size()) + 3;  // after the branch below
    uint32_t bodyAt = testAt + static_cast<uint32_t>(test.size()) + 3 + 2;
    Bytes code = Code({head, Branch(testAt), test, LoopNotDone(bodyAt), GetVar(4), Return(), GetVar(4), PushInt(1),
                       FreqFunc(0), SetVar(4), Branch(testAt)});
    ASSERT_EQ(code[bodyAt], GetVar(4)[0]);
    int expected = 0;
    for (int v = c.start; c.step > 0 ? v <= c.limit : v >= c.limit; v += c.step) ++expected;
    EmptyRefStack();
    EXPECT_EQ(Run(Function({.code = code, .literals = {Int(12)}, .locals = {"i", "count", "limit"}})),
              IntToRef(expected))
        << c.start << " " << c.step << " " << c.limit << " " << incrVar.size();
    EXPECT_EQ(gRefTop, 0);
  }

  Bytes full;
  for (int i = 0; i < 30; ++i) full = Code({full, PushNil()});
  struct Failure {
    Bytes before;  // after i := 0, up to incr-var
    Bytes after;   // after incr-var
    const char* message;
    uint32_t pc;    // where it is reported, with incr-var in its one-byte form
    bool absolute;  // a branch's target, the same in either form
  } failures[] = {
      {Code({PushInt(1)}), Code({PushNil(), LoopNotDone(0x100)}),
        "InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer", 0x8, false},
      {Code({PushInt(0)}), Code({PushInt(3), LoopNotDone(0x100)}),
        "InstructionLoop: branch-if-loop-not-done incr is zero", 0xA, false},
      {Code({full, PushInt(1)}), Code({PushInt(3), LoopNotDone(0x100)}), "PushRef: Ref stack overflow", 0x25, false},
      // The code ends after the limit, or inside the branch.
      {Code({PushInt(1)}), Code({PushInt(3)}), "InstructionLoop: pc beyond end of instructions", 0x7, false},
      {Code({PushInt(1)}), Code({PushInt(3), {0xBF, 0x00}}),
        "InstructionLoop: pc beyond end of instructions", 0x7, false},
      {Code({PushInt(1)}), Code({{0x7F, 0x00}}), "InstructionLoop: pc beyond end of instructions", 0x4, false},
      {Code({PushInt(1)}), Code({{0x7F, 0x00, 0x03}, {0xBF}}),
        "InstructionLoop: pc beyond end of instructions", 0x7, false},
      {Code({PushInt(1)}), Code({{0x27, 0x00, 0x0C}, {0xBF, 0x00}}),
        "InstructionLoop: pc beyond end of instructions", 0x7, false},
      // A limit beyond the argFrame or the literals.
      {Code({PushInt(1)}), Code({{0x7F, 0x00, 0x09}, LoopNotDone(0x100)}),
        "InstructionLoop: local index beyond the argFrame", 0x7, false},
      {Code({PushInt(1)}), Code({GetVar(5), LoopNotDone(0x100)}),
        "InstructionLoop: local index beyond the argFrame", 0x5, false},
      {Code({PushInt(1)}), Code({Push(2), LoopNotDone(0x100)}),
        "InstructionLoop: literal index beyond the literals", 0x5, false},
      {Code({PushInt(1)}), Code({{0x1F, 0x01, 0x00}, LoopNotDone(0x100)}),
        "InstructionLoop: literal index beyond the literals", 0x7, false},
      // A limit that is no integer, from each source and form.
      {Code({PushInt(1)}), Code({Push(1), LoopNotDone(0x100)}),
        "InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer", 0x8, false},
      {Code({PushInt(1)}), Code({{0x1F, 0x00, 0x01}, LoopNotDone(0x100)}),
        "InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer", 0xA, false},
      {Code({PushInt(1)}), Code({GetVar(4), LoopNotDone(0x100)}),
        "InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer", 0x8, false},
      {Code({PushInt(1)}), Code({{0x7F, 0x00, 0x04}, LoopNotDone(0x100)}),
        "InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer", 0xA, false},
      {Code({PushInt(1)}), Code({PushConstant(kTrue), LoopNotDone(0x100)}),
        "InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer", 0xA, false},
      {Code({PushInt(1)}), Code({PushConstant(CharToRef(0)), LoopNotDone(0x100)}),
        "InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer", 0x8, false},
      {Code({PushInt(1)}), Code({{0x21}, LoopNotDone(0x100)}),
        "InstructionLoop: push-constant of a pointer Ref", 0x5, false},
      // After the limit, no branch-if-loop-not-done in its long form.
      {Code({PushInt(1)}), Code({PushInt(3), Branch(0x100)}),
        "InstructionLoop: pc beyond end of instructions", 0x100, true},
      {Code({PushInt(1)}), Code({Push(0), PushNil(), PushNil(), PushNil()}),
        "InstructionLoop: pc beyond end of instructions", 0x8, false},
      {Code({PushInt(1)}), Code({GetVar(3), PushNil(), PushNil(), PushNil()}),
        "InstructionLoop: pc beyond end of instructions", 0x8, false},
      {Code({PushInt(1)}), Code({PushInt(1), PushNil(), PushNil(), PushNil()}),
        "InstructionLoop: pc beyond end of instructions", 0x8, false},
      {Code({PushInt(1)}), Code({PushInt(0), {0xB8}}), "InstructionLoop: pc beyond end of instructions", 0x6, false},
      // No room on the Ref stack for the limit that the step would take.
      {Code({full, PushInt(1)}), Code({Push(0), LoopNotDone(0x100)}), "PushRef: Ref stack overflow", 0x23, false},
      // incr-var of a local that is no integer.
      {Code({PushNil(), SetVar(3), PushInt(1)}), Code({PushInt(3), LoopNotDone(0x100)}),
       "InstructionLoop: non-integer operands for incr-var", 0x6, false},
  };
  // A failure whose code ends with the branch is tried again with code after
  // it, which a long incr-var's step reads in one piece.
  const Bytes branch = LoopNotDone(0x100);
  auto endsWithBranch = [&](const Bytes& code) {
    return code.size() >= branch.size() && std::equal(branch.begin(), branch.end(), code.end() - branch.size());
  };
  for (const Bytes& incrVar : incrVarForms)
    for (const Failure& f : failures)
      for (const bool more : {false, true}) {
        if (more && !endsWithBranch(f.after)) continue;
        const Bytes code =
            Code({PushInt(0), SetVar(3), f.before, incrVar, f.after, more ? Code({PushNil(), PushNil()}) : Bytes{}});
        const uint32_t pc = f.absolute ? f.pc : f.pc + static_cast<uint32_t>(incrVar.size()) - 1;
        char expected[160];
        std::snprintf(expected, sizeof expected, "^%s\n\nFunction stack:\n0: .*0x%X\\)\n$", f.message, pc);
        EmptyRefStack();
        EXPECT_EXIT(Run(Function({.code = code, .literals = {Int(12), Sym("x")}, .locals = {"i", "other"}})),
                    ::testing::ExitedWithCode(1), expected)
            << ::testing::PrintToString(code);
      }
  // A long incr-var of a local far beyond the argFrame, after a push of 1
  // (read there, it would lie outside the heap, which the sanitizers see).
  EmptyRefStack();
  EXPECT_EXIT(Run(Function({.code = Code({PushInt(1), {0xB7, 0xFF, 0xFF}, Push(0), LoopNotDone(0x100), PushNil(),
                                          PushNil(), PushNil()}),
                            .literals = {Int(12)},
                            .locals = {"i"}})),
              ::testing::ExitedWithCode(1),
              "^InstructionLoop: local index beyond the argFrame\n\nFunction stack:\n0: .*0x4\\)\n$");
}

// iter-next and iter-done in the loop walk an array's iterator as their
// routines do, count each advance as a store into an array, and leave every
// other iterator (frames, exhausted, shrunk, malformed) to the routines.
TEST_P(LoopTest, IteratorsAdvanceAndReportAsTheirRoutinesDo) {
  // sum := 0; while not iter-done(it) do (sum := sum + it[1]; iter-next(it)); sum
  Bytes code = Code({PushInt(0), SetVar(4),                                                       // 0, 1
                     GetVar(3), IterDone(), BranchIfTrue(16),                                     // 2..6
                     GetVar(4), GetVar(3), PushInt(1), FreqFunc(2), FreqFunc(0), SetVar(4),       // 7..12
                     GetVar(3), IterNext(), Branch(2),                                            // 13..15
                     GetVar(4), Return()});                                                       // 16, 17
  ASSERT_EQ(code.size(), 18u);
  // [tag, value, object, deeply, position, count, map level] as new-iterator makes them.
  const Pusher overArray = Array({Int(0), Int(10), Array({Int(10), Int(20), Int(30)}), Nil(), Int(1), Int(3), Nil()});
  // The stores epoch steps with every move and generation as well; the
  // moves epoch with those alone.
  auto stores = [] { return gLookupEpochs[kStoresEpoch] - gLookupEpochs[kMovesEpoch]; };
  const uint32_t storesBefore = stores();
  EXPECT_EQ(Run(Function({.code = code, .numArgs = 1, .locals = {"sum"}}), {overArray}), IntToRef(60));
  EXPECT_EQ(stores() - storesBefore, 3u) << "one store for each iter-next";
  EXPECT_EQ(gRefTop, 0);
  EmptyRefStack();
  const Pusher overNothing = Array({Int(0), Nil(), Array({}), Nil(), Int(1), Int(0), Nil()});
  EXPECT_EQ(Run(Function({.code = code, .numArgs = 1, .locals = {"sum"}}), {overNothing}), IntToRef(0));
  EmptyRefStack();
  const Pusher overFrame = Array({Sym("a"), Int(1), Frame({{"a", Int(1)}}), Nil(), Int(1), Int(1), Nil()});
  Bytes done = Code({GetVar(3), IterDone(), Return()});
  EXPECT_EQ(Run(Function({.code = done, .numArgs = 1}), {overFrame}), kTrue) << "a frame's iterator without a map level";

  struct Failure {
    Pusher iterator;
    const char* expected;
  } failures[] = {
      {Array({Int(1), Nil(), Array({Int(1), Int(2), Int(3)}), Nil(), Int(1), Int(1), Nil()}),
       "^InstructionLoop: iter-next on an exhausted iterator\n\nFunction stack:\n0: .*0x2\\)\n$"},
      {Array({Int(0), Nil(), Array({}), Nil(), Int(1), Int(3), Nil()}),
       "^InstructionLoop: iter-next beyond the end of the array\n"},
      {Array({Int(-2), Nil(), Array({Int(1)}), Nil(), Int(1), Int(3), Nil()}),
       "^InstructionLoop: iter-next beyond the end of the array\n"},
      {Array({Nil(), Nil(), Array({Int(1)}), Nil(), Int(1), Int(1), Nil()}), "^InstructionLoop: malformed iterator\n"},
      {Array({Int(0), Nil(), Array({Int(1)}), Nil(), Int(1), Int(1)}), "^InstructionLoop: malformed iterator\n"},
      {Int(1), "^InstructionLoop: malformed iterator\n"},
  };
  for (const Failure& f : failures) {
    EmptyRefStack();
    EXPECT_EXIT(Run(Function({.code = Code({GetVar(3), IterNext(), PushNil(), Return()}), .numArgs = 1}), {f.iterator}),
                ::testing::ExitedWithCode(1), f.expected);
  }
  EmptyRefStack();
  EXPECT_EXIT(Run(Function({.code = Code({PushInt(1), IterDone(), Return()})})), ::testing::ExitedWithCode(1),
              "^InstructionLoop: malformed iterator\n");
}

// Each report, with the dump of the one record: its pc is past the failing
// instruction and its operand bytes.
TEST_P(LoopTest, Reports) {
  struct Case {
    Bytes code;
    std::vector<Pusher> literals;
    const char* expected;
  } cases[] = {
      {{0x08}, {}, "^InstructionLoop: invalid instruction 1\nFunction stack:\n0: function name unknown \\(next PC = 0x1\\)\n$"},
      {{0x22, 0xD0}, {}, "^InstructionLoop: invalid instruction 26\nFunction stack:\n0: function name unknown \\(next PC = 0x2\\)\n$"},
      {{0x07, 0x00, 0x09}, {}, "^InstructionLoop: invalid simple instruction 9\nFunction stack:\n0: function name unknown \\(next PC = 0x3\\)\n$"},
      {{0x07, 0x00, 0x07}, {}, "^InstructionLoop: pop-handlers not implemented\n\nFunction stack:\n0: function name unknown \\(next PC = 0x3\\)\n$"},
      {{0xC8}, {}, "^InstructionLoop: new-handlers not implemented\n\nFunction stack:\n0: .*0x1\\)\n$"},
      {{0x22}, {}, "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x1\\)\n$"},
      {{0x5F, 0x00}, {}, "^InstructionLoop: pc beyond end of instructions\n"},
      {{0x5F, 0x00, 0x10}, {}, "^InstructionLoop: pc beyond end of instructions\n"},
      {{0x00}, {}, "^PopRef: Ref stack underflow\n"},
      {{0x01}, {}, "^PopRef: Ref stack underflow\n"},
      {{0x19}, {Int(1)}, "^InstructionLoop: literal index beyond the literals\n\nFunction stack:\n0: .*0x1\\)\n$"},
      {{0x77, 0x00, 0x09}, {}, "^InstructionLoop: literal index beyond the literals\n"},
      {{0x7D}, {}, "^InstructionLoop: local index beyond the argFrame\n"},
      // Long forms at the code's end: the last instruction, and cut short.
      {{0x22, 0x7F, 0x00, 0x03}, {}, "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x4\\)\n$"},
      {{0x22, 0xA7, 0x00, 0x03}, {}, "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x4\\)\n$"},
      {{0x1F, 0x00, 0x00}, {Int(1)}, "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x3\\)\n$"},
      {{0x7F, 0x00}, {}, "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x0\\)\n$"},
      {{0x22, 0x67, 0x00, 0x00}, {}, "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x4\\)\n$"},
      {{0x24, 0x6F, 0x00, 0x00}, {}, "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x4\\)\n$"},
      {{0x22, 0xA7, 0x00}, {}, "^InstructionLoop: pc beyond end of instructions\n\nFunction stack:\n0: .*0x1\\)\n$"},
      {{0x7F, 0x00, 0x09, 0x02}, {}, "^InstructionLoop: local index beyond the argFrame\n\nFunction stack:\n0: .*0x3\\)\n$"},
      {{0x22, 0xA5}, {}, "^InstructionLoop: local index beyond the argFrame\n"},
      {{0x24, 0xB5}, {}, "^InstructionLoop: local index beyond the argFrame\n"},
      {{0x21}, {}, "^InstructionLoop: push-constant of a pointer Ref\n\nFunction stack:\n0: .*0x1\\)\n$"},
      {{0x20, 0x25}, {}, "^InstructionLoop: push-constant of a pointer Ref\n\nFunction stack:\n0: .*0x2\\)\n$"},
      {{0x27, 0x12, 0x35}, {}, "^InstructionLoop: push-constant of a pointer Ref\n"},
      {{0x70}, {Int(3)}, "^InstructionLoop: find-var of a literal that is not a symbol\n"},
      {{0x70}, {Sym("nowhere")}, "^InstructionLoop: find-var failed for nowhere\n\nFunction stack:\n0: .*0x1\\)\n$"},
      {{0x24, 0x22, 0x24, 0xB8}, {}, "^InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer\n"},
      {{0x20, 0x20, 0x20, 0xB8}, {}, "^InstructionLoop: branch-if-loop-not-done incr is zero\n"},
      {{0x22, 0xB3}, {}, "^InstructionLoop: non-integer operands for incr-var\n"},
      {{0x24, 0xB4}, {}, "^InstructionLoop: non-integer operands for incr-var\n"},
      {{0x22, 0x04}, {}, "^InstructionLoop: set-lex-scope of a value that is not a CodeBlock\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(Run(Function({.code = c.code, .literals = c.literals, .locals = {"x", "y"}})),
                ::testing::ExitedWithCode(1), c.expected);
  }
}

TEST_P(LoopTest, ThePcShownIsTheNextByteOfEachRecord) {
  // A script that calls a function value (passed as argument) that fails:
  // the script's pc is past its invoke, the callee's past its bad byte.
  Pusher failing = Function({.code = Code({PushNil(), PushNil(), Op(Opcode::kInvalid1, 0)})});
  Pusher script = Function({.code = Code({PushNil(), PushNil(), PushNil(), GetVar(3), Invoke(0)}), .numArgs = 1});
  EXPECT_EXIT(Run(script, {failing}), ::testing::ExitedWithCode(1),
              "^InstructionLoop: invalid instruction 1\nFunction stack:\n"
              "0: function name unknown \\(next PC = 0x5\\)\n"
              "1: function name unknown \\(next PC = 0x3\\)\n$");
}

TEST_P(LoopTest, LongBranchAtTheStartIsAnEndlessLoopThatTheBreakRequestEnds) {
  gBreakRequested = 0;
  gBreakFlag = 0;
  // The loop polls the flag on every branch taken; setting it beforehand
  // stands for a Ctrl-C arriving while the loop spins.
  EXPECT_EXIT(
      {
        Function({.code = {0x5F, 0x00, 0x00}})();
        PushFunction(kCallInvoke, 0);
        gBreakRequested = 1;
        InstructionLoop();
      },
      ::testing::ExitedWithCode(1),
      "^DOSBreakHandler: quitting on user's request\n\nFunction stack:\n0: function name unknown \\(next PC = 0x0\\)\n$");
}

INSTANTIATE_TEST_SUITE_P(Dispatch, LoopTest, ::testing::ValuesIn(Dispatches()),
                         [](const ::testing::TestParamInfo<LoopDispatch>& info) {
                           return info.param == LoopDispatch::kThreaded ? "Threaded" : "Switch";
                         });

}  // namespace
}  // namespace zvr::test

// Equality and ordering: identity first, numbers across integer and real,
// symbols by name without regard to case, characters by code, strings through
// the package's comparison functions, NaN as IEEE 754 has it, and the rule
// for <= and >= on two strings.
#include <limits>

#include "prims_fixture.h"

namespace zvr::test {
namespace {

using namespace bc;

enum : uint16_t {
  kEquals = 4, kNot = 5, kNotEquals = 6, kLess = 10, kGreater = 11, kGreaterOrEqual = 12, kLessOrEqual = 13,
};

using CompareTest = PrimsTest;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(CompareTest, EqualityRules) {
  struct Case {
    const char* what;
    Pusher a, b;
    bool equal;
  };
  const Case cases[] = {
      {"1 = 1", Int(1), Int(1), true},
      {"1 = 2", Int(1), Int(2), false},
      {"1 = 1.0", Int(1), Real(1.0), true},
      {"1.0 = 1", Real(1.0), Int(1), true},
      {"two reals 2.5", Real(2.5), Real(2.5), true},
      {"2.5 = 2", Real(2.5), Int(2), false},
      {"nil = nil", Nil(), Nil(), true},
      {"$a = $a", Char('a'), Char('a'), true},
      {"$a = $b", Char('a'), Char('b'), false},
      {"a string and itself", Str("ab"), Stacked(0), true},
      {"two strings alike", Str("ab"), Str("ab"), false},
      {"two arrays alike", Array({Int(1)}), Array({Int(1)}), false},
      {"symbols in two cases", Sym("abc"), [] { PushRef(NewSymbol("ABC")); }, true},
      {"different symbols", Sym("abc"), Sym("abd"), false},
      {"symbol and string", Sym("ab"), Str("ab"), false},
      {"nil = 0", Nil(), Int(0), false},
      {"a NaN and itself", Real(kNaN), Stacked(0), true},
      {"two NaNs", Real(kNaN), Real(kNaN), false},
      {"NaN = 1", Real(kNaN), Int(1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prim(kEquals, {c.a, c.b}), c.equal ? kTrue : kNil) << c.what;
    EmptyRefStack();
    EXPECT_EQ(Prim(kNotEquals, {c.a, c.b}), c.equal ? kNil : kTrue) << "<> " << c.what;
    EmptyRefStack();
  }
}

TEST_F(CompareTest, NotTreatsOnlyNilAsFalse) {
  EXPECT_EQ(Prim(kNot, {Nil()}), kTrue);
  EXPECT_EQ(Prim(kNot, {Int(0)}), kNil);
  EXPECT_EQ(Prim(kNot, {Raw(kTrue)}), kNil);
  EXPECT_EQ(Prim(kNot, {Str("")}), kNil);
}

TEST_F(CompareTest, OrderingOfNumbersAndCharacters) {
  struct Case {
    Pusher a, b;
    bool less, greater, lessOrEqual, greaterOrEqual;
    const char* what;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {Int(1), Int(2), true, false, true, false, "1, 2"},
      {Int(2), Int(2), false, false, true, true, "2, 2"},
      {Int(-1), Int(0), true, false, true, false, "-1, 0 (signed)"},
      {Int(-536870912), Int(536870911), true, false, true, false, "the extremes"},
      {Real(1.5), Int(1), false, true, false, true, "1.5, 1"},
      {Int(1), Real(1.0), false, false, true, true, "1, 1.0"},
      {Real(-inf), Real(inf), true, false, true, false, "-inf, inf"},
      {Char('a'), Char('b'), true, false, true, false, "$a, $b"},
      {Char(0xFFFF), Char('a'), false, true, false, true, "codes compare unsigned"},
      {Char('a'), Char('a'), false, false, true, true, "$a, $a"},
      {Real(kNaN), Int(1), false, false, false, false, "NaN, 1"},
      {Int(1), Real(kNaN), false, false, false, false, "1, NaN"},
      {Real(kNaN), Real(kNaN), false, false, false, false, "two NaNs"},
      {Real(kNaN), Stacked(0), false, false, true, true, "a NaN and itself (identity)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prim(kLess, {c.a, c.b}), c.less ? kTrue : kNil) << "< " << c.what;
    EmptyRefStack();
    EXPECT_EQ(Prim(kGreater, {c.a, c.b}), c.greater ? kTrue : kNil) << "> " << c.what;
    EmptyRefStack();
    EXPECT_EQ(Prim(kLessOrEqual, {c.a, c.b}), c.lessOrEqual ? kTrue : kNil) << "<= " << c.what;
    EmptyRefStack();
    EXPECT_EQ(Prim(kGreaterOrEqual, {c.a, c.b}), c.greaterOrEqual ? kTrue : kNil) << ">= " << c.what;
    EmptyRefStack();
  }
}

TEST_F(CompareTest, IntegerComparisonsAllocateNothing) {
  const uint32_t before = gAllocationPointer;
  for (uint16_t p : {kEquals, kNotEquals, kLess, kGreater, kLessOrEqual, kGreaterOrEqual}) {
    Prim(p, {Int(3), Int(4)});
    Prim(p, {Char('x'), Char('y')});
    EmptyRefStack();
  }
  EXPECT_EQ(gAllocationPointer, before);
}

TEST_F(CompareTest, InvalidOperandsAreRefusedBeforeEquality) {
  struct Case {
    uint16_t primitive;
    Pusher a, b;
  };
  const Case cases[] = {
      {kLess, Str("a"), Int(1)},
      {kGreater, Int(1), Char('a')},
      {kLessOrEqual, Frame({}), Stacked(0)},  // the same frame: still refused
      {kGreaterOrEqual, Nil(), Nil()},
      {kLess, Sym("a"), Sym("b")},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(Prim(c.primitive, {c.a, c.b}), ::testing::ExitedWithCode(1), Report("Comparison: invalid operands"))
        << kPrimitiveNames[c.primitive];
  }
}

// A string comparison function that records which function ran (its tag) and
// returns true exactly when its first argument's first unit is below the
// second's: enough to see both the arguments' order and the result path.
class StringCompareTest : public CompareTest {
 protected:
  void SetUp() override {
    CompareTest::SetUp();
    // _StrLessThan(a, b) returns a[0] < b[0]; _StrGreaterThan returns a[0] > b[0].
    for (auto [name, op] : {std::pair{"_StrLessThan", kLess}, {"_StrGreaterThan", kGreater}}) {
      DefineGlobalFunction(name, Function({.code = Code({GetVar(3), PushInt(0), FreqFunc(2), GetVar(4), PushInt(0),
                                                         FreqFunc(2), FreqFunc(op), Return()}),
                                           .numArgs = 2}));
    }
  }
  // Runs the comparison of two new strings to its end; returns its result.
  Ref Compare(uint16_t primitive, const char* a, const char* b) {
    Str(a)();
    Str(b)();
    CallFqfn(primitive);
    RunCalls();
    EXPECT_EQ(gRefTop, 0);
    return PopRef();
  }
};

TEST_F(StringCompareTest, StringsAreComparedByThePackagesFunctions) {
  struct Case {
    uint16_t primitive;
    const char* a;
    const char* b;
    bool expected;
  };
  const Case cases[] = {
      {kLess, "apple", "banana", true},   {kLess, "banana", "apple", false},
      {kGreater, "banana", "apple", true}, {kGreater, "apple", "banana", false},
      {kLessOrEqual, "a", "b", true},      {kLessOrEqual, "b", "a", false},
      {kLessOrEqual, "a", "a", false},  // two strings alike are not equal: the strict call decides
      {kGreaterOrEqual, "b", "a", true},   {kGreaterOrEqual, "a", "b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.primitive, c.a, c.b), c.expected ? kTrue : kNil)
        << kPrimitiveNames[c.primitive] << " " << c.a << ", " << c.b;
  }
}

TEST_F(StringCompareTest, TheCallIsSetUpAndTheResultComesLater) {
  Str("a")();
  Str("b")();
  CallFqfn(kLess);
  EXPECT_EQ(gDepth, 0) << "a call record for _StrLessThan";
  EXPECT_TRUE(IsSymbolNamed(gFunctionStack[0].name, "_StrLessThan"));
  EXPECT_EQ(gRefTop, -1) << "the operands became the call's arguments";
  RunCalls();
  EXPECT_EQ(PopRef(), kTrue);
}

TEST_F(CompareTest, AStringIsLessOrEqualToItselfWithoutACall) {
  // No _StrLessThan is defined: a call would stop the run.
  EXPECT_EQ(Prim(kLessOrEqual, {Str("a"), Stacked(0)}), kTrue);
  EmptyRefStack();
  EXPECT_EQ(Prim(kGreaterOrEqual, {Str("a"), Stacked(0)}), kTrue);
  EXPECT_EQ(gDepth, -1);
}

TEST_F(CompareTest, WithoutTheFunctionTheBuiltInDispatchReports) {
  EXPECT_EXIT(Prim(kLess, {Str("a"), Str("b")}), ::testing::ExitedWithCode(1),
              Report("CallIgfn: no built-in global function: _StrLessThan"));
  EXPECT_EXIT(Prim(kGreaterOrEqual, {Str("a"), Str("b")}), ::testing::ExitedWithCode(1),
              Report("CallIgfn: no built-in global function: _StrGreaterThan"));
}

}  // namespace
}  // namespace zvr::test

namespace zvr::test {
namespace {

TEST_F(CompareTest, OrEqualNeedsRoomForTheCopiesOfItsOperands) {
  // <= and >= compare copies of their operands: with 31 entries (operands
  // included), the two copies do not fit in the 32, whatever the operands.
  for (int i = 0; i < 29; ++i) PushRef(IntToRef(i));
  EXPECT_EXIT(Prim(kLessOrEqual, {Int(1), Int(2)}), ::testing::ExitedWithCode(1), Report("PushRef: Ref stack overflow"));
  PopRef();
  EXPECT_EQ(Prim(kLessOrEqual, {Int(1), Int(2)}), kTrue) << "30 entries leave room for the copies";
}

}  // namespace
}  // namespace zvr::test

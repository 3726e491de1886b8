// The arithmetic and bit primitives: 30-bit wrap-around, division rules,
// promotion of an integer beside a real, the x87 default NaN, and the order
// of the operand checks.
#include <cmath>
#include <limits>

#include "prims_fixture.h"

namespace zvr::test {
namespace {

// These numbers select the primitive and also index kPrimitiveNames in the failure messages.
enum : uint16_t {
  kAdd = 0, kSubtract = 1, kMultiply = 7, kDivide = 8, kDiv = 9, kBitAnd = 14, kBitOr = 15, kBitNot = 16,
};

using ArithTest = PrimsTest;

// An integer runs from -536870912 to 536870911, that is -2^29 to 2^29 - 1. A result outside it
// keeps its low 30 bits, read as signed: 536870911 + 1 gives -536870912, and 65536 * 65536 = 2^32
// gives 0.
TEST_F(ArithTest, IntegerOperationsWrapAt30BitsAndAllocateNothing) {
  struct Case {
    uint16_t primitive;
    int32_t a, b, expected;
  };
  const Case cases[] = {
      {kAdd, 536870911, 1, -536870912},
      {kSubtract, -536870912, 1, 536870911},
      {kAdd, -5, 3, -2},
      {kMultiply, 65536, 65536, 0},
      {kMultiply, 536870911, 536870911, 1},  // low 30 bits of (2^29 - 1)^2
      {kMultiply, -3, 5, -15},
      {kDivide, 6, 3, 2},
      {kDivide, -6, 3, -2},
      {kDivide, -536870912, -1, -536870912},  // exact, so an integer, which wraps
      {kDiv, 7, 2, 3},
      {kDiv, -7, 2, -3},
      {kDiv, 7, -2, -3},
      {kDiv, -536870912, -1, -536870912},
      {kBitAnd, 6, 3, 2},
      {kBitOr, 6, 3, 7},
      {kBitAnd, -1, 5, 5},
      {kBitOr, -8, 3, -5},
  };
  // Integer operands are immediate and pushing them takes no heap space, so an unchanged pointer
  // at the end shows that no operation in the table made an object.
  const uint32_t before = gAllocationPointer;
  for (const Case& c : cases) {
    Ref r = Prim(c.primitive, {Int(c.a), Int(c.b)});
    // ASSERT ends the test here, because RefToInt would decode the Ref of a real as a meaningless
    // number.
    ASSERT_TRUE(IsInt(r)) << kPrimitiveNames[c.primitive] << " " << c.a << ", " << c.b;
    EXPECT_EQ(RefToInt(r), c.expected) << kPrimitiveNames[c.primitive] << " " << c.a << ", " << c.b;
    PopRef();
  }
  EXPECT_EQ(gAllocationPointer, before);
  // BNot a is -a - 1, so the two extremes map to each other without leaving the range. The first
  // pair names its type so that the bare braces after it can be deduced.
  for (auto [a, expected] : {std::pair{0, -1}, {5, -6}, {-536870912, 536870911}}) {
    EXPECT_EQ(Prim(kBitNot, {Int(a)}), IntToRef(expected)) << "BNot " << a;
    PopRef();
  }
}

// One real operand is enough to make the result a real, even when its value is whole. Division of
// two integers gives a real only when there is a remainder, as in 7 / 2 = 3.5.
TEST_F(ArithTest, RealAndMixedOperandsGiveNewReals) {
  struct Case {
    uint16_t primitive;
    Pusher a, b;
    double expected;
  };
  // An integer 0 divisor beside a real is converted first and gives infinity. With two integers
  // the same division stops with a report, as OperandChecksStopInTheirOrder shows.
  const Case cases[] = {
      {kAdd, Int(1), Real(1.5), 2.5},
      {kAdd, Real(1.5), Int(1), 2.5},
      {kAdd, Real(2.0), Real(2.0), 4.0},  // stays a real
      {kSubtract, Int(1), Real(0.25), 0.75},
      {kMultiply, Real(-1.5), Int(4), -6.0},
      {kDivide, Int(7), Int(2), 3.5},  // inexact integer division gives a real
      {kDivide, Int(-7), Int(2), -3.5},
      {kDivide, Real(1.0), Int(4), 0.25},
      {kDivide, Real(1.0), Int(0), std::numeric_limits<double>::infinity()},
      {kDivide, Real(-1.0), Real(0.0), -std::numeric_limits<double>::infinity()},
      {kMultiply, Real(1e308), Real(10.0), std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    Ref r = Prim(c.primitive, {c.a, c.b});
    ASSERT_TRUE(IsReal(r)) << kPrimitiveNames[c.primitive];
    EXPECT_TRUE(IsInHeap(r));
    // Exact comparison works because these results are infinite or have an exact double form.
    EXPECT_EQ(RealValue(r), c.expected) << kPrimitiveNames[c.primitive];
    PopRef();
  }
}

// NaN is unequal to itself, so these results are compared as 64-bit patterns. That also checks the
// sign and payload, which a test for NaN alone would miss.
TEST_F(ArithTest, InvalidOperationsGiveTheDefaultNaNAndNaNOperandsPropagate) {
  constexpr uint64_t kDefaultNaN = 0xFFF8000000000000ull;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint16_t primitive;
    Pusher a, b;
  };
  // The forms are 0 / 0, infinity minus infinity, the sum of opposite infinities and 0 times
  // infinity. The second row has an integer divisor, which becomes 0.0 and so gives NaN instead of
  // the report for division by zero.
  const Case invalid[] = {
      {kDivide, Real(0.0), Real(0.0)},
      {kDivide, Real(0.0), Int(0)},
      {kSubtract, Real(inf), Real(inf)},
      {kAdd, Real(-inf), Real(inf)},
      {kMultiply, Real(0.0), Real(inf)},
  };
  for (const Case& c : invalid) {
    EXPECT_EQ(Bits(Prim(c.primitive, {c.a, c.b})), kDefaultNaN) << kPrimitiveNames[c.primitive];
    PopRef();
  }
  // A quiet NaN with a payload and a clear sign bit comes through an operation unchanged.
  constexpr uint64_t kPayloadNaN = 0x7FF8000000000123ull;
  // The NaN is the lower operand here and the upper one in the next check, beside an integer that
  // has to be converted. A result replaced by the default NaN would lose the payload 0x123.
  EXPECT_EQ(Bits(Prim(kAdd, {RealBits(kPayloadNaN), Real(1.0)})), kPayloadNaN);
  PopRef();
  EXPECT_EQ(Bits(Prim(kMultiply, {Int(3), RealBits(kPayloadNaN)})), kPayloadNaN);
}

// EnsureNumberOperands returns true when the pair is to be handled as reals and false when both
// are integers. A converted operand replaces its own stack entry, so the order holds for
// subtraction and division.
TEST_F(ArithTest, MixedOperandsAreConvertedInTheirOwnEntries) {
  PushRef(IntToRef(3));
  Real(0.5)();
  EXPECT_TRUE(EnsureNumberOperands());
  // gRefTop is the index of the top entry, so 1 means that there are still exactly two operands.
  EXPECT_EQ(gRefTop, 1);
  ASSERT_TRUE(IsReal(PeekRef(1)));
  EXPECT_EQ(RealValue(PeekRef(1)), 3.0);
  EXPECT_EQ(RealValue(PeekRef(0)), 0.5);
  EmptyRefStack();
  PushRef(IntToRef(3));
  PushRef(IntToRef(4));
  // Two integers stay as they were, which leaves the caller free to use integer arithmetic.
  EXPECT_FALSE(EnsureNumberOperands());
  EXPECT_EQ(PeekRef(1), IntToRef(3));
  EXPECT_EQ(PeekRef(0), IntToRef(4));
}

// The upper operand is the one pushed last, and its check comes first: nil beside a string reports
// the string. Div and the bit operations refuse a real even when its value is whole, such as 4.0.
TEST_F(ArithTest, OperandChecksStopInTheirOrder) {
  struct Case {
    uint16_t primitive;
    Pusher a, b;
    const char* report;
  };
  const Case cases[] = {
      {kAdd, Nil(), Int(1), "EnsureNumberOperands: invalid lower operand"},
      {kAdd, Int(1), Nil(), "EnsureNumberOperands: invalid upper operand"},
      {kSubtract, Nil(), Str("x"), "EnsureNumberOperands: invalid upper operand"},  // upper first
      {kMultiply, Real(1.0), Sym("Real"), "EnsureNumberOperands: invalid upper operand"},
      {kDivide, Char('a'), Real(1.0), "EnsureNumberOperands: invalid lower operand"},
      {kDivide, Int(1), Int(0), "FqfnDivide: integer division by zero"},
      {kDiv, Int(1), Int(0), "FqfnDiv: division by zero"},
      {kDiv, Real(4.0), Int(2), "EnsureIntegerOperands: expected both integer operands"},
      {kBitAnd, Int(1), Real(1.0), "EnsureIntegerOperands: expected both integer operands"},
      {kBitOr, Nil(), Int(1), "EnsureIntegerOperands: expected both integer operands"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(Prim(c.primitive, {c.a, c.b}), ::testing::ExitedWithCode(1), Report(c.report))
        << kPrimitiveNames[c.primitive];
  }
  // BNot takes one operand, so it does not fit the two-operand table and has its own report.
  EXPECT_EXIT(Prim(kBitNot, {Real(1.0)}), ::testing::ExitedWithCode(1), Report("FqfnBitNot: expected an integer"));
}

// An unknown number is refused even with nothing on the stack. Short stacks are caught by PopRef
// as the operands are taken, before any check of their types: Add lacks its second operand, and
// primitive 3, set-aref, its third.
TEST_F(ArithTest, DispatchRefusesUnknownNumbersAndShortStacks) {
  EXPECT_EXIT(CallFqfn(25), ::testing::ExitedWithCode(1), Report("CallFqfn: invalid primitive function index"));
  EXPECT_EXIT(CallFqfn(0xFFFF), ::testing::ExitedWithCode(1), Report("CallFqfn: invalid primitive function index"));
  EXPECT_EXIT(Prim(kAdd, {Int(1)}), ::testing::ExitedWithCode(1), Report("PopRef: Ref stack underflow"));
  EXPECT_EXIT(Prim(3, {Int(1), Int(2)}), ::testing::ExitedWithCode(1), Report("PopRef: Ref stack underflow"));
}

}  // namespace
}  // namespace zvr::test

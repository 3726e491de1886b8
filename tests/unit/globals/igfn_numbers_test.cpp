// The built-in functions on numbers and characters: a table of results and
// a table of refusals, plus the real-valued cases of negate, Floor and Real.
#include <cmath>
#include <cstring>
#include <limits>

#include "globals_fixture.h"

namespace zvr::test {
namespace {

// One row of the result table. The expected value is compared as a Ref, bit for bit, so it suits
// immediates; a heap result such as a real has to be compared by its contents, as the tests
// further down do.
struct IntCase {
  const char* name;
  // Pushers, not Refs: a heap argument such as Real(2.7) is allocated when Call pushes it, so no
  // row holds a Ref that a collection could make stale.
  std::vector<Pusher> args;
  Ref expected;
};

using IgfnNumbersTest = GlobalsTest;

// The shift rows fix how the count is read: as its low 16 bits, unsigned. 65536 becomes 0 and
// leaves 3 as it is, -1 becomes 65535 and leaves only zeros or sign bits, and 40 gives 0 instead
// of wrapping at 32. Results keep 30 bits with sign, so 1 << 29 is -536870912 and 1 << 30 is 0;
// negating -536870912 gives it back for the same reason. mod takes the sign of the dividend: -7
// mod 3 is -1, 7 mod -3 is 1.
TEST_F(IgfnNumbersTest, IntegerResults) {
  const IntCase cases[] = {
      {"<<", {Int(1), Int(3)}, IntToRef(8)},
      {"<<", {Int(3), Int(40)}, IntToRef(0)},
      {"<<", {Int(3), Int(65536)}, IntToRef(3)},
      {"<<", {Int(3), Int(-1)}, IntToRef(0)},
      {"<<", {Int(1), Int(29)}, IntToRef(-536870912)},
      {"<<", {Int(1), Int(30)}, IntToRef(0)},
      {"<<", {Int(5), Int(0)}, IntToRef(5)},
      {"<<", {Int(-1), Int(31)}, IntToRef(0)},
      {">>", {Int(-8), Int(1)}, IntToRef(-4)},
      {">>", {Int(-1), Int(40)}, IntToRef(-1)},
      {">>", {Int(1), Int(40)}, IntToRef(0)},
      {">>", {Int(-536870912), Int(31)}, IntToRef(-1)},
      {">>", {Int(536870911), Int(28)}, IntToRef(1)},
      {">>", {Int(-7), Int(65536)}, IntToRef(-7)},
      {">>", {Int(-7), Int(-1)}, IntToRef(-1)},
      {"BNot", {Int(0)}, IntToRef(-1)},
      {"BNot", {Int(5)}, IntToRef(-6)},
      {"mod", {Int(7), Int(3)}, IntToRef(1)},
      {"mod", {Int(-7), Int(3)}, IntToRef(-1)},
      {"mod", {Int(7), Int(-3)}, IntToRef(1)},
      {"mod", {Int(-7), Int(-3)}, IntToRef(-1)},
      {"mod", {Int(-7), Int(2)}, IntToRef(-1)},
      {"mod", {Int(-536870912), Int(-1)}, IntToRef(0)},
      {"negate", {Int(5)}, IntToRef(-5)},
      {"negate", {Int(-536870912)}, IntToRef(-536870912)},
      {"Floor", {Int(-3)}, IntToRef(-3)},
      {"Floor", {Real(2.7)}, IntToRef(2)},
      {"Floor", {Real(-2.5)}, IntToRef(-3)},
      {"Floor", {Real(-0.5)}, IntToRef(-1)},
      {"Floor", {Real(-0.0)}, IntToRef(0)},
      {"Floor", {Real(3.0)}, IntToRef(3)},
      {"Floor", {Real(536870912.0)}, IntToRef(-536870912)},  // low 30 bits of 2^29
      {"Floor", {Real(2147483647.5)}, IntToRef(2147483647)},
      {"Floor", {Real(2147483648.0)}, IntToRef(0)},  // integer-indefinite 0x80000000
      {"Floor", {Real(-2147483649.0)}, IntToRef(0)},
      {"Floor", {Real(std::numeric_limits<double>::infinity())}, IntToRef(0)},
      {"Floor", {Real(-std::numeric_limits<double>::infinity())}, IntToRef(0)},
      {"Floor", {Real(std::numeric_limits<double>::quiet_NaN())}, IntToRef(0)},
      {"Chr", {Int(65)}, CharToRef(65)},
      {"Chr", {Int(65536)}, CharToRef(0)},
      {"Chr", {Int(65601)}, CharToRef(65)},
      {"Chr", {Int(-1)}, CharToRef(0xFFFF)},
      {"Ord", {Char(0x20AC)}, IntToRef(8364)},
      {"Ord", {Char(65)}, IntToRef(65)},
  };
  for (const IntCase& c : cases) {
    // Many rows share a name, so the message adds the row's index, counted from 0.
    EXPECT_EQ(Call(c.name, c.args), c.expected) << c.name << " case " << (&c - cases);
  }
}

TEST_F(IgfnNumbersTest, FloorOfAnIntegerIsTheSameRef) {
  EXPECT_EQ(Call("Floor", {Int(123)}), IntToRef(123));
}

TEST_F(IgfnNumbersTest, NegateOfARealMakesANewRealAndLeavesTheArgument) {
  Ref original = Call("Real", {Int(3)});
  // On the Ref stack the real is a root. It is popped back after the call because allocating the
  // new real may have moved it.
  PushRef(original);
  Ref negated = Call("negate", {Stacked(0)});
  original = PopRef();
  ASSERT_TRUE(IsReal(negated));
  EXPECT_NE(negated, original);
  EXPECT_EQ(RealValue(negated), -3.0);
  EXPECT_EQ(RealValue(original), 3.0);

  Ref negativeZero = Call("negate", {Real(0.0)});
  // -0.0 == 0.0 holds, so the sign bit has to show that the zero was negated; computing 0 - x
  // would give +0.0.
  EXPECT_TRUE(std::signbit(RealValue(negativeZero)));
  Ref nan = Call("negate", {Real(std::numeric_limits<double>::quiet_NaN())});
  EXPECT_TRUE(std::isnan(RealValue(nan)));
  EXPECT_TRUE(std::signbit(RealValue(nan)));
}

TEST_F(IgfnNumbersTest, RealConvertsEveryIntegerExactly) {
  for (int32_t v : {0, 1, -1, 536870911, -536870912}) {
    Ref real = Call("Real", {Int(v)});
    ASSERT_TRUE(IsReal(real));
    EXPECT_EQ(RealValue(real), static_cast<double>(v));
  }
}

struct Refusal {
  const char* name;
  std::vector<Pusher> args;
  const char* message;
};

TEST_F(IgfnNumbersTest, Refusals) {
  const Refusal cases[] = {
      {"<<", {Real(1.0), Int(1)}, "IgfnShl: << only takes integers"},
      {"<<", {Int(1), Char(1)}, "IgfnShl: << only takes integers"},
      {">>", {Int(1), Nil()}, "IgfnShr: >> only takes integers"},
      {"BNot", {Real(1.0)}, "FqfnBitNot: expected an integer"},
      {"mod", {Int(1), Real(2.0)}, "IgfnMod: mod only takes integers"},
      {"mod", {Int(1), Int(0)}, "IgfnMod: division by zero"},
      {"negate", {Str("1")}, "IgfnNegate: expected real or integer"},
      {"Floor", {Char(65)}, "IgfnFloor: parameter must be real or integer"},
      {"Real", {Real(1.5)}, "IgfnReal: parameter must be integer"},
      {"Chr", {Char(65)}, "IgfnChr: expected an integer"},
      {"Ord", {Int(65)}, "IgfnOrd: expected a character"},
  };
  for (const Refusal& c : cases) {
    // The call runs in a child process, so its exit leaves this process's machine as it was for
    // the next row. The message is used as a regular expression, so a new row must escape
    // characters that are special there.
    EXPECT_EXIT(Call(c.name, c.args), ::testing::ExitedWithCode(1), std::string("^") + c.message + "\n")
        << c.name;
  }
}

}  // namespace
}  // namespace zvr::test

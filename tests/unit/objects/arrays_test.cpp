// Element access by position, reals in their big-endian layout, and the
// conversion of strings to 8-bit text.
#include <gtest/gtest.h>

#include <cmath>

#include "objects/arrays.h"
#include "support/machine_fixture.h"

namespace zvr {
namespace {

using test::FakePackage;
using test::MachineTest;

using ArrayTest = MachineTest;

TEST_F(ArrayTest, RealsHoldTheirDoubleMostSignificantByteFirst) {
  struct Case {
    double value;
    // Sign, exponent and top mantissa bits come first: 1.5 has exponent field 0x3FF and fraction
    // .1 binary, giving 3F F8.
    uint8_t bytes[8];
  } cases[] = {
      {1.5, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
      {-0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {-2.0, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
  };
  Ref previousClass = kNil;
  for (const Case& c : cases) {
    Ref real = MakeReal(c.value);
    ASSERT_TRUE(IsReal(real));
    // Comparing the raw bytes pins the order; a round trip through RealValue alone would also pass
    // with the bytes reversed both ways.
    EXPECT_EQ(std::memcmp(DataAddress(RefToPointer(real)), c.bytes, 8), 0) << c.value;
    // -0.0 == 0.0 holds, so the value comparison below would miss a lost sign.
    EXPECT_EQ(std::signbit(RealValue(real)), std::signbit(c.value));
    EXPECT_EQ(RealValue(real), c.value);
    Ref cls = ClassOrMap(RefToPointer(real));
    if (previousClass != kNil) {
      EXPECT_EQ(cls, previousClass);  // one shared symbol Real
    }
    previousClass = cls;
  }
}

TEST_F(ArrayTest, StringToTextKeepsTheLowBytes) {
  Ref string = test::NewBinary(6, InternSymbol("String"));
  // Three big-endian 16-bit units: 0x0041, 0x20AC and 0x0000. The high byte 0x20 is dropped,
  // leaving 0xAC.
  const uint8_t units[] = {0x00, 0x41, 0x20, 0xAC, 0x00, 0x00};
  std::memcpy(DataAddress(RefToPointer(string)), units, 6);
  char text[4] = {'x', 'x', 'x', 'x'};
  StringToText(string, text, 2);
  // The third byte was 'x' before the call, so its zero shows that a terminator follows the two
  // characters.
  EXPECT_EQ(std::memcmp(text, "\x41\xAC\0", 3), 0);
  StringToText(string, text, 0);
  EXPECT_EQ(text[0], 0);
  // Six bytes make three units, so a count of 4 is refused.
  EXPECT_EXIT(StringToText(string, text, 4), ::testing::ExitedWithCode(1), "^StringToText: count exceeds the string\n");
}

TEST_F(ArrayTest, ElementsByPositionInArraysAndFrames) {
  Ref frame = test::NewFrame({"a", "b"}, {IntToRef(1), IntToRef(2)});
  SetArrayElement(frame, 1, IntToRef(9));
  EXPECT_EQ(GetArrayElement(frame, 1), IntToRef(9));
  // Position 1 and the name b reach the same slot, since the frame's map lists b second.
  EXPECT_EQ(GetOwnSlot(frame, InternSymbol("b")), IntToRef(9));
  Ref array = test::NewArray({kNil});
  // One element means only index 0 exists; the index equal to the length is already out of range.
  EXPECT_EXIT(GetArrayElement(array, 1), ::testing::ExitedWithCode(1), "^GetArrayElement: no such slot\n");
  EXPECT_EXIT(SetArrayElement(IntToRef(5), 0, kNil), ::testing::ExitedWithCode(1), "^SetArrayElement: no such slot\n");
}

TEST_F(ArrayTest, PackageArraysAreReadOnlyWhateverTheIndex) {
  FakePackage package;
  Ref array = package.Add(kKindArray, kNil, {kNil, kNil});
  // Index 1000 lies outside the two elements yet still reports read-only, so that check comes
  // before the bounds check.
  for (uint32_t index : {0u, 1u, 1000u})
    EXPECT_EXIT(SetArrayElement(array, index, kNil), ::testing::ExitedWithCode(1), "^SetArrayElement: read-only\n");
  // A magic pointer counts as read-only, unlike the integer in the test above, which has no such
  // slot.
  EXPECT_EXIT(SetArrayElement(0x00000F03, 0, kNil), ::testing::ExitedWithCode(1), "^SetArrayElement: read-only\n");
}

}  // namespace
}  // namespace zvr

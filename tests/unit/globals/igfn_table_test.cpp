// CallIgfn: the table's order and uniqueness, lookup without regard to case,
// the two reports, the order in which arguments reach the registers, and the
// registers left nil after every call.
#include <cctype>
#include <string>

#include "globals/builtin_table.h"
#include "globals_fixture.h"

namespace zvr::test {
namespace {

std::string Lower(const char* text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(BuiltinTableTest, NamesAscendWhenFoldedAndNoTwoAreEqual) {
  for (int i = 1; i < kBuiltinCount; ++i) {
    EXPECT_LT(Lower(kBuiltinFunctions[i - 1].name), Lower(kBuiltinFunctions[i].name)) << kBuiltinFunctions[i].name;
  }
  for (int i = 0; i < kBuiltinCount; ++i) {
    for (int j = i + 1; j < kBuiltinCount; ++j) {
      EXPECT_FALSE(NamesEqual(kBuiltinFunctions[i].name, kBuiltinFunctions[j].name));
    }
  }
}

using CallIgfnTest = GlobalsTest;

TEST_F(CallIgfnTest, NameMatchesInAnyCase) {
  for (const char* name : {"print", "PRINT", "Print", "pRiNt"}) {
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(Call(name, {Int(7)}), kNil); }), "7\n") << name;
  }
  EXPECT_EQ(Call("MOD", {Int(7), Int(3)}), IntToRef(1));
}

TEST_F(CallIgfnTest, PrefixesAndLongerNamesMatchNothing) {
  for (const char* name : {"Prin", "PrintX", "Get", "GetSlots", "", "_"}) {
    EXPECT_EXIT(Call(name, {Int(1)}), ::testing::ExitedWithCode(1),
                std::string("^CallIgfn: no built-in global function: ") + name + "\n")
        << name;
  }
}

TEST_F(CallIgfnTest, WrongArgumentCountNamesTheCallAsSpelled) {
  EXPECT_EXIT(Call("pRINT", {Int(1), Int(2)}), ::testing::ExitedWithCode(1),
              "^CallIgfn: wrong number of parameters for pRINT\n");
  EXPECT_EXIT(Call("_GetChar", {Int(1)}), ::testing::ExitedWithCode(1),
              "^CallIgfn: wrong number of parameters for _GetChar\n");
}

// The last argument is popped first into the highest register: "<<" sees
// its value and count in the written order.
TEST_F(CallIgfnTest, ArgumentsReachRegistersInOrderAndAreCleared) {
  PushRef(IntToRef(99));  // something of the caller's below the arguments
  EXPECT_EQ(Call("<<", {Int(1), Int(3)}), IntToRef(8));
  EXPECT_EQ(Call("StuffByte", {Binary({0, 0, 0}), Int(2), Int(0x1FF)}), kNil);
  for (Ref scratch : gScratch) EXPECT_EQ(scratch, kNil);
  // _PrintFrameMap uses register 1 for its own purposes; it is nil after.
  StdoutOf([] { Call("_PrintFrameMap", {Frame({{"x", Int(1)}})}); });
  for (Ref scratch : gScratch) EXPECT_EQ(scratch, kNil);
  EXPECT_EQ(PopRef(), IntToRef(99));
}

}  // namespace
}  // namespace zvr::test

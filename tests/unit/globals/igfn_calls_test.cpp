// Apply and Perform: the call is set up with the array's elements as
// arguments, in order, and its value arrives when the loop has run it; the
// argument counts are PushFunction's to check.
#include "globals_fixture.h"

namespace zvr::test {
namespace {

using namespace bc;

class IgfnCallsTest : public GlobalsTest {
 protected:
  // A function of two parameters returning arg1 - arg2.
  static Pusher Difference() {
    return Function({.code = Code({GetVar(3), GetVar(4), FreqFunc(1), Return()}), .numArgs = 2});
  }

  // Calls the built-in by name, which must set up a call and push nothing,
  // then runs the loop and returns the callee's value.
  static Ref CallAndRun(const char* name, std::vector<Pusher> args) {
    const int16_t before = gRefTop;
    for (const Pusher& a : args) a();
    CallIgfn(InternSymbol(name), static_cast<uint16_t>(args.size()));
    EXPECT_EQ(gDepth, 0) << "a call record is set up";
    EXPECT_EQ(gRefTop, before) << "nothing is left on the Ref stack yet";
    for (Ref scratch : gScratch) EXPECT_EQ(scratch, kNil);
    InstructionLoop();
    EXPECT_EQ(gRefTop, before + 1);
    return PopRef();
  }
};

TEST_F(IgfnCallsTest, ApplyPassesTheElementsInArrayOrder) {
  EXPECT_EQ(CallAndRun("Apply", {Difference(), Array({Int(10), Int(3)})}), IntToRef(7));
  EXPECT_EQ(CallAndRun("Apply", {Function({.code = Code({PushInt(4), Return()})}), Array({})}), IntToRef(4));
}

TEST_F(IgfnCallsTest, ApplyRefusals) {
  EXPECT_EXIT(Call("Apply", {Difference(), Array({Int(1), Int(2), Int(3)})}), ::testing::ExitedWithCode(1),
              "^PushFunction: wrong number of parameters for function name unknown\n");
  EXPECT_EXIT(Call("Apply", {Difference(), Frame({})}), ::testing::ExitedWithCode(1),
              "^IgfnApply: expected an array\n");
  EXPECT_EXIT(Call("Apply", {Int(3), Array({})}), ::testing::ExitedWithCode(1), "^PushFunction: not a function: ");
  // More elements than the Ref stack has room for (the array is made by
  // SetLength: building it on the Ref stack would overflow first).
  PushRef(Call("SetLength", {Array({}), Int(40)}));
  EXPECT_EXIT(Call("Apply", {Difference(), Stacked(1)}), ::testing::ExitedWithCode(1),
              "^PushRef: Ref stack overflow\n");
  PopRef();
}

TEST_F(IgfnCallsTest, PerformSendsWithTheArrayAsArguments) {
  Pusher receiver = Frame({{"half", Function({.code = Code({GetVar(3), PushInt(2), FreqFunc(9), Return()}),
                                               .numArgs = 1})},
                           {"me", Function({.code = Code({PushSelf(), Return()})})}});
  PushRef(Make(receiver));
  EXPECT_EQ(CallAndRun("Perform", {Stacked(0), Sym("half"), Array({Int(10)})}), IntToRef(5));
  EXPECT_EQ(CallAndRun("Perform", {Stacked(0), Sym("ME"), Array({})}), PeekRef(0));
  EXPECT_EXIT(Call("Perform", {Stacked(0), Sym("missing"), Array({})}), ::testing::ExitedWithCode(1),
              "^PushFunction: no method missing\n");
  EXPECT_EXIT(Call("Perform", {Stacked(0), Sym("half"), Nil()}), ::testing::ExitedWithCode(1),
              "^IgfnPerform: expected an array\n");
  EXPECT_EXIT(Call("Perform", {Stacked(0), Sym("half"), Array({})}), ::testing::ExitedWithCode(1),
              "^PushFunction: wrong number of parameters for half\n");
  PopRef();
}

}  // namespace
}  // namespace zvr::test

// GetSlot, HasSlot, GetVariable and HasVariable: own slots against inherited
// ones, slots that hold nil, names in another case, and the refusals (the
// Has forms report with the Get handlers' names).
#include "globals_fixture.h"

namespace zvr::test {
namespace {

using IgfnSlotsTest = GlobalsTest;

// {x: nil, _proto: {y: 2}, _parent: {z: 3}}
Pusher Child() {
  return Frame({{"x", Nil()}, {"_proto", Frame({{"y", Int(2)}})}, {"_parent", Frame({{"z", Int(3)}})}});
}

TEST_F(IgfnSlotsTest, OwnAgainstInheritedLookups) {
  PushRef(Make(Child()));
  const struct {
    const char* name;
    const char* slot;
    Ref expected;
  } cases[] = {
      {"GetSlot", "x", kNil},       {"HasSlot", "x", kTrue},        {"GetSlot", "y", kNil},
      {"HasSlot", "y", kNil},       {"GetVariable", "y", IntToRef(2)}, {"HasVariable", "y", kTrue},
      {"GetVariable", "z", IntToRef(3)}, {"HasVariable", "z", kTrue}, {"HasVariable", "w", kNil},
      {"GetVariable", "w", kNil},   {"HasVariable", "X", kTrue},    {"HasSlot", "_PROTO", kTrue},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.name, {Stacked(0), Sym(c.slot)}), c.expected) << c.name << " " << c.slot;
  }
  PopRef();
  EXPECT_EQ(Call("GetSlot", {Frame({{"Name", Int(9)}}), Sym("name")}), IntToRef(9));
}

TEST_F(IgfnSlotsTest, Refusals) {
  const struct {
    const char* name;
    std::vector<Pusher> args;
    const char* message;
  } cases[] = {
      {"GetSlot", {Array({}), Sym("x")}, "IgfnGetSlot: object is not a frame"},
      {"HasSlot", {Array({}), Sym("x")}, "IgfnGetSlot: object is not a frame"},
      {"HasSlot", {Frame({}), Str("x")}, "IgfnGetSlot: slot name is not a symbol"},
      {"GetVariable", {Nil(), Sym("x")}, "IgfnGetVariable: object is not a frame"},
      {"HasVariable", {Frame({}), Str("x")}, "IgfnGetVariable: slot name is not a symbol"},
      {"HasVariable", {Int(1), Int(2)}, "IgfnGetVariable: object is not a frame"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(Call(c.name, c.args), ::testing::ExitedWithCode(1), std::string("^") + c.message + "\n") << c.name;
  }
}

}  // namespace
}  // namespace zvr::test

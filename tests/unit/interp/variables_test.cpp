// Variables by name (find-var's search order, find-and-set-var's targets and
// the local it makes), function values made by set-lex-scope, and the
// foreach iterator's instructions.
#include "interp_fixture.h"

namespace zvr::test {
namespace {

using namespace bc;

class VariablesTest : public InterpTest {
 protected:
  // Adds the global variable name with value, as vars.name := value would.
  static void SetGlobal(const char* name, Ref value) {
    PushRef(value);
    PushRef(InternSymbol(name));
    SetSlot(gGlobalVariables, PeekRef(0), PeekRef(1));
    EmptyRefStack();
  }
};

TEST_F(VariablesTest, FindVarSearchesLocalsThenSelfThenGlobals) {
  SetGlobal("v", IntToRef(3));
  SetGlobal("g", IntToRef(30));
  // self {v: 2, _proto: {p: 20}, _parent: {q: 200}}; the method's local v is 1.
  Pusher method = Function({.code = Code({FindVar(0), FindVar(1), FindVar(2), FindVar(3), PushNil(), MakeArray(4), Return()}),
                     .literals = {Sym("v"), Sym("p"), Sym("q"), Sym("g")},
                     .locals = {"v"}});
  Pusher withLocal = Function({.code = Code({PushInt(1), SetVar(3), FindVar(0), Return()}),
                               .literals = {Sym("v")},
                               .locals = {"v"}});
  Pusher self = Frame({{"v", Int(2)},
                       {"_proto", Frame({{"p", Int(20)}})},
                       {"_parent", Frame({{"q", Int(200)}})},
                       {"m", method},
                       {"withLocal", withLocal}});
  Ref found = RunSend(self, "m");
  ASSERT_TRUE(IsArray(found));
  EXPECT_EQ(Element(found, 0), kNil) << "the local v (nil) hides self's v";
  EXPECT_EQ(Element(found, 1), IntToRef(20));
  EXPECT_EQ(Element(found, 2), IntToRef(200));
  EXPECT_EQ(Element(found, 3), IntToRef(30));
  EmptyRefStack();
  EXPECT_EQ(RunSend(self, "withLocal"), IntToRef(1));

  Pusher noLocal = Function({.code = Code({FindVar(0), Return()}), .literals = {Sym("v")}});
  EmptyRefStack();
  EXPECT_EQ(RunSend(Frame({{"v", Int(2)}, {"m", noLocal}}), "m"), IntToRef(2)) << "self before the global";
  EmptyRefStack();
  EXPECT_EQ(Run(noLocal), IntToRef(3)) << "no self: the global";
  EmptyRefStack();
  EXPECT_EQ(Run(Function({.code = Code({FindVar(0), Return()}), .literals = {Sym("printDepth")}})), IntToRef(0));
}

TEST_F(VariablesTest, FindVarFollowsTheArgFrameChain) {
  Pusher outer = Frame({{"w", Int(8)}});
  Ref result = Run(Function({.code = Code({FindVar(0), Return()}), .literals = {Sym("w")}, .nextArgFrame = outer}));
  EXPECT_EQ(result, IntToRef(8));
}

TEST_F(VariablesTest, FindAndSetVarOfAnUnknownNameMakesALocalOfThisCallOnly) {
  // The function assigns x := 5 if its argument is nil, and returns x if it
  // exists (find-var would stop otherwise, so it tests the argFrame itself).
  Pusher f = Function({.code = Code({PushInt(5), FindAndSetVar(0), FindVar(0), Return()}), .literals = {Sym("x")}});
  EXPECT_EQ(Run(f), IntToRef(5));
  Pusher reader = Function({.code = Code({FindVar(0), Return()}), .literals = {Sym("x")}});
  EmptyRefStack();
  EXPECT_EXIT(Run(reader), ::testing::ExitedWithCode(1), "^InstructionLoop: find-var failed for x\n");
  GetOwnSlot(gGlobalVariables, InternSymbol("x"));
  EXPECT_FALSE(gSlotFound) << "no global was made";
}

TEST_F(VariablesTest, FindAndSetVarTargets) {
  SetGlobal("g", IntToRef(1));
  // Assigns local a, self's inherited p, parent's q and global g, then
  // returns self.
  Pusher m = Function({.code = Code({PushInt(10), FindAndSetVar(0), PushInt(11), FindAndSetVar(1), PushInt(12),
                                     FindAndSetVar(2), PushInt(13), FindAndSetVar(3), GetVar(3), PushSelf(),
                                     MakeArray(1), Return()}),
                       .literals = {Sym("a"), Sym("p"), Sym("q"), Sym("g")},
                       .locals = {"a"}});
  Ref result = RunSend(Frame({{"_proto", Frame({{"p", Int(0)}})}, {"_parent", Frame({{"q", Int(0)}})}, {"m", m}}), "m");
  ASSERT_TRUE(IsArray(result));
  EXPECT_EQ(Element(result, 0), IntToRef(10)) << "the local";
  PushRef(result);
  Ref self = ClassOrMap(RefToPointer(result));
  EXPECT_EQ(Slot(self, "p"), IntToRef(11)) << "self gained its own p";
  EXPECT_EQ(Slot(Slot(self, "_proto"), "p"), IntToRef(0)) << "the proto is unchanged";
  EXPECT_EQ(Slot(Slot(self, "_parent"), "q"), IntToRef(12)) << "the parent's slot changed";
  EXPECT_EQ(Slot(gGlobalVariables, "g"), IntToRef(13));
  EXPECT_EQ(gRefTop, 1) << "find-and-set-var popped every value";
}

TEST_F(VariablesTest, AFunctionValueSeesTheMakersLocalsAndSelf) {
  // make: local n := 4; returns a closure of inner, which gives [n, self].
  Pusher inner = Function({.code = Code({FindVar(0), PushSelf(), PushNil(), MakeArray(2), Return()}),
                           .literals = {Sym("n")}});
  Pusher make = Function({.code = Code({PushInt(4), SetVar(3), Push(0), SetLexScope(), Return()}),
                          .literals = {inner},
                          .locals = {"n"}});
  RunSend(Frame({{"tag", Int(6)}, {"make", make}}), "make");
  PushFunction(kCallInvoke, 0);
  InstructionLoop();
  Ref pair = PopRef();
  ASSERT_TRUE(IsArray(pair));
  EXPECT_EQ(Element(pair, 0), IntToRef(4));
  EXPECT_EQ(Slot(Element(pair, 1), "tag"), IntToRef(6));
}

TEST_F(VariablesTest, IteratorOverAnArray) {
  // iterator [tag, value, object, deeply, position, count, map] as
  // new-iterator makes it for [10, 20].
  Pusher iterator = Array({Int(0), Int(10), Array({Int(10), Int(20)}), Nil(), Int(1), Int(2), Nil()});
  iterator();
  std::vector<Ref> values;
  for (int guard = 0; guard < 5; ++guard) {
    PushRef(PeekRef(0));
    InsIterDone();
    if (PopRef() == kTrue) break;
    values.push_back(Element(PeekRef(0), 1));
    PushRef(PeekRef(0));
    InsIterNext();
  }
  EXPECT_EQ(values, (std::vector<Ref>{IntToRef(10), IntToRef(20)}));
  EXPECT_EXIT(InsIterNext(), ::testing::ExitedWithCode(1), "^InstructionLoop: iter-next on an exhausted iterator\n$");
  EmptyRefStack();
  Array({Int(0), Nil(), Array({}), Nil(), Int(1), Int(0), Nil()})();
  InsIterDone();
  EXPECT_EQ(PopRef(), kTrue) << "an iterator over [] is done at once";
}

// A frame made without the checks of make-frame: values, then the map.
Pusher RawFrame(std::vector<Pusher> values, Pusher map) {
  return [values, map] {
    for (const Pusher& v : values) v();
    map();
    uint32_t frame = AllocateObject(static_cast<uint32_t>(4 * values.size()), kKindFrame);
    SetClassOrMap(frame, PopRef());
    for (size_t i = values.size(); i > 0; --i) SetObjectSlot(frame, static_cast<uint32_t>(i - 1), PopRef());
    PushRef(PointerToRef(frame));
  };
}

TEST_F(VariablesTest, IteratorOverAFrameWalksEveryMapLevel) {
  // Three slots a, b, c: the map [S, c] names c, its supermap S [nil, a, b]
  // names a and b. The iterator starts at the own map's first name.
  RawFrame({Int(1), Int(2), Int(3)}, Array({Array({Nil(), Sym("a"), Sym("b")}), Sym("c")}))();
  PushRef(InternSymbol("c"));  // tag
  PushRef(IntToRef(3));        // value
  PushRef(PeekRef(2));         // object
  PushRef(kNil);
  PushRef(IntToRef(1));
  PushRef(IntToRef(3));
  PushRef(ClassOrMap(RefToPointer(PeekRef(3))));  // the frame's map
  PushRef(kNil);
  InsMakeArray(7);
  std::vector<std::pair<std::string, Ref>> seen;
  for (int guard = 0; guard < 6; ++guard) {
    PushRef(PeekRef(0));
    InsIterDone();
    if (PopRef() == kTrue) break;
    Ref it = PeekRef(0);
    seen.push_back({SymbolText(Element(it, 0)), Element(it, 1)});
    PushRef(it);
    InsIterNext();
  }
  std::vector<std::pair<std::string, Ref>> expected = {{"c", IntToRef(3)}, {"a", IntToRef(1)}, {"b", IntToRef(2)}};
  EXPECT_EQ(seen, expected);
}

TEST_F(VariablesTest, MalformedIteratorsAreRefused) {
  struct Case {
    Pusher iterator;
    const char* expected;
  } cases[] = {
      {Int(1), "^InstructionLoop: malformed iterator\n$"},
      {Array({Int(0), Nil(), Array({Int(1)})}), "^InstructionLoop: malformed iterator\n$"},
      {Array({Nil(), Nil(), Array({Int(1)}), Nil(), Int(1), Int(1), Nil()}), "^InstructionLoop: malformed iterator\n$"},
      {Array({Int(0), Nil(), Int(5), Nil(), Int(1), Int(1), Nil()}), "^InstructionLoop: malformed iterator\n$"},
      {Array({Int(0), Nil(), Array({}), Nil(), Int(1), Int(3), Nil()}),
       "^InstructionLoop: iter-next beyond the end of the array\n$"},
      {Array({Nil(), Nil(), Frame({{"a", Int(1)}}), Nil(), Int(1), Int(1), Nil()}),
       "^InstructionLoop: iter-next on an exhausted iterator\n$"},
      {Array({Nil(), Nil(), Frame({{"a", Int(1)}}), Nil(), Int(5), Int(1), Array({Nil(), Sym("a"), Sym("b")})}),
       "^InstructionLoop: malformed iterator\n$"},
  };
  for (const Case& c : cases) {
    EmptyRefStack();
    c.iterator();
    EXPECT_EXIT(InsIterNext(), ::testing::ExitedWithCode(1), c.expected);
  }
}

}  // namespace
}  // namespace zvr::test

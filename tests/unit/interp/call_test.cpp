// PushFunction: the six call kinds, what a call record holds, the argFrame
// copy, every report with its dump, the check of a CodeBlock before use, and
// the cached addresses after a record that was being built is dropped.
#include "interp_fixture.h"

namespace zvr::test {
namespace {

using namespace bc;

class CallTest : public InterpTest {
 protected:
  // A method of numArgs parameters that returns its first argument (or self).
  static Pusher Method(int numArgs) {
    return Function({.code = numArgs > 0 ? Code({GetVar(3), Return()}) : Code({PushSelf(), Return()}),
                     .numArgs = numArgs});
  }
};

TEST_F(CallTest, SendFindsTheMethodInTheProtoWithSelfTheReceiver) {
  // receiver {_proto: {m: method}}, sent m with one argument.
  PushRef(IntToRef(9));
  Frame({{"_proto", Frame({{"m", Method(1)}})}})();
  PushRef(InternSymbol("m"));
  PushFunction(kCallSend, 1);
  ASSERT_EQ(gDepth, 0);
  const CallRecord& record = gFunctionStack[0];
  EXPECT_EQ(gRefTop, -1) << "arguments, receiver and name are taken off";
  EXPECT_TRUE(IsSymbolNamed(record.name, "m"));
  EXPECT_EQ(record.pc, 0);
  Ref proto = Slot(record.receiver, "_proto");
  EXPECT_EQ(record.implementor, proto);
  uint32_t argFrame = RefToPointer(record.argFrame);
  EXPECT_TRUE(IsInHeap(record.argFrame));
  EXPECT_EQ(ObjectSlot(argFrame, 1), record.receiver);
  EXPECT_EQ(ObjectSlot(argFrame, 2), record.implementor);
  EXPECT_EQ(ObjectSlot(argFrame, 3), IntToRef(9));
  EXPECT_EQ(gCached.argFrame, argFrame);
  EXPECT_EQ(gCached.codeLength, 2u);
}

TEST_F(CallTest, AMethodFoundThroughParentKeepsTheReceiverAsSelf) {
  Ref result = RunSend(Frame({{"x", Int(1)}, {"_parent", Frame({{"m", Method(0)}})}}), "m");
  EXPECT_EQ(Slot(result, "x"), IntToRef(1)) << "self is the receiver, not its parent";
}

TEST_F(CallTest, ResendSearchesFromTheImplementorsProtoWithSelfUnchanged) {
  // child {_proto: middle}; middle {m: calls resend m, _proto: base};
  // base {m: returns self}. The resend finds base.m with self the child.
  Pusher base = Frame({{"m", Method(0)}, {"tag", Int(2)}});
  Pusher middleMethod = Function({.code = Code({Push(0), Resend(0), Return()}), .literals = {Sym("m")}});
  Pusher child = Frame({{"tag", Int(3)}, {"_proto", Frame({{"m", middleMethod}, {"_proto", base}})}});
  Ref self = RunSend(child, "m");
  EXPECT_EQ(Slot(self, "tag"), IntToRef(3));
  EXPECT_EQ(gRefTop, 0);
}

TEST_F(CallTest, IfDefinedKindsForgiveAMissingMethodOnly) {
  // Two arguments, a receiver without m, and m: all four go, one nil comes.
  PushRef(IntToRef(77));
  PushRef(IntToRef(1));
  PushRef(IntToRef(2));
  Frame({{"m", Nil()}})();  // a slot holding nil counts as no method
  PushRef(InternSymbol("m"));
  PushFunction(kCallSendIfDefined, 2);
  EXPECT_EQ(gDepth, -1);
  ASSERT_EQ(gRefTop, 1);
  EXPECT_EQ(gRefStack[0], IntToRef(77));
  EXPECT_EQ(gRefStack[1], kNil);

  // A resend-if-defined from a method whose implementor has no _proto.
  Ref r = RunSend(Frame({{"m", Function({.code = Code({PushInt(1), Push(0), ResendIfDefined(1), Return()}),
                                          .literals = {Sym("m")}})}}),
                  "m");
  EXPECT_EQ(r, kNil);
}

TEST_F(CallTest, GlobalFunctionSlotsComeBeforeBuiltInsAndNilThereIsNotAFunction) {
  PushRef(gGlobalFunctions);
  PushRef(InternSymbol("Print"));
  Method(1)();
  SetSlot(PeekRef(2), PeekRef(1), PeekRef(0));
  EmptyRefStack();
  Ref result = Run(Function({.code = Code({PushInt(42), Push(0), Call(1), Return()}), .literals = {Sym("print")}}));
  EXPECT_EQ(result, IntToRef(42)) << "the slot print hides the built-in of that name (names ignore case)";

  PushRef(gGlobalFunctions);
  PushRef(InternSymbol("nothing"));
  SetSlot(PeekRef(1), PeekRef(0), kNil);
  EmptyRefStack();
  EXPECT_EXIT(Run(Function({.code = Code({Push(0), Call(0)}), .literals = {Sym("nothing")}})),
              ::testing::ExitedWithCode(1),
              "^PushFunction: not a function: nothing\n\nFunction stack:\n0: function name unknown \\(next PC = 0x2\\)\n$");
}

TEST_F(CallTest, GlobalFunctionsRunWithTheReceiverTheirTemplateHolds) {
  // A function value made inside a method keeps that method's self.
  Pusher maker = Function({.code = Code({Push(0), SetLexScope(), Return()}), .literals = {Method(0)}});
  RunSend(Frame({{"tag", Int(5)}, {"make", maker}}), "make");
  EXPECT_EQ(gDepth, -1);
  PushFunction(kCallInvoke, 0);  // the closure, left on the Ref stack
  InstructionLoop();
  EXPECT_EQ(Slot(PeekRef(0), "tag"), IntToRef(5));
}

TEST_F(CallTest, EveryCallGetsItsOwnArgFrame) {
  // f sets its local from its argument and returns the argFrame's old value:
  // the second call sees nil, not the first call's value.
  Pusher f = Function({.code = Code({GetVar(4), GetVar(3), SetVar(4), Return()}), .numArgs = 1, .locals = {"x"}});
  Pusher script = Function({.code = Code({PushInt(1), GetVar(3), Invoke(1), Pop(), PushInt(2), GetVar(3), Invoke(1),
                                          Return()}),
                            .numArgs = 1});
  EXPECT_EQ(Run(script, {f}), kNil);
}

TEST_F(CallTest, SixteenRecordsFitAndTheSeventeenthStops) {
  Ref f = Make(Function({.code = Code({Return()})}));
  for (int i = 0; i < kFunctionStackSize; ++i) {
    PushRef(f);
    PushFunction(kCallInvoke, 0);
    f = gFunctionStack[gDepth].function;
  }
  EXPECT_EQ(gDepth, 15);
  std::string expected = "^PushFunction: function stack size limit reached\n\nFunction stack:\n";
  for (int i = 0; i < kFunctionStackSize; ++i) {
    expected += std::to_string(i) + ": function name unknown \\(next PC = 0x0\\)\n";
  }
  PushRef(f);
  EXPECT_EXIT(PushFunction(kCallInvoke, 0), ::testing::ExitedWithCode(1), expected + "$");
}

// Each report is made after the record being built is dropped: the dump
// shows the caller as the last record.
TEST_F(CallTest, Reports) {
  struct Case {
    Bytes code;
    std::vector<Pusher> literals;
    const char* expected;
  } cases[] = {
      {Code({PushNil(), PushInt(1), Send(0)}), {}, "^PushFunction: message name must be a symbol\n"},
      {Code({PushInt(1), Push(0), Send(0)}), {Sym("m")}, "^PushFunction: message receiver must be a frame\n"},
      {Code({PushInt(1), Resend(0)}), {}, "^PushFunction: message name must be a symbol\n"},
      {Code({PushInt(1), Call(0)}), {}, "^PushFunction: global function name must be a symbol\n"},
      {Code({PushSelf(), Push(0), Send(0)}), {Sym("missing")},
       "^PushFunction: no method missing\n\nFunction stack:\n0: script \\(next PC = 0x3\\)\n$"},
      {Code({Push(0), Resend(0)}), {Sym("missing")}, "^PushFunction: no method missing\n"},
      {Code({PushSelf(), Push(0), Send(0)}), {Sym("notFn")}, "^PushFunction: not a function: notFn\n"},
      {Code({PushInt(3), Invoke(0)}), {}, "^PushFunction: not a function: function name unknown\n"},
      {Code({PushInt(1), PushSelf(), Push(0), Send(1)}), {Sym("two")},
       "^PushFunction: wrong number of parameters for two\n\nFunction stack:\n0: script \\(next PC = 0x4\\)\n$"},
      {Code({PushInt(1), Push(0), Invoke(1)}), {Method(0)}, "^PushFunction: wrong number of parameters for function name unknown\n"},
      {Code({Push(0), Invoke(0)}), {Frame({{"class", Sym("codeBLOCK")}, {"instructions", Nil()}})},
       "^PushFunction: malformed function function name unknown\n"},
      {Code({PushSelf(), Push(0), Send(0)}), {Sym("badCode")}, "^PushFunction: malformed function badCode\n"},
      {Code({PushInt(1), PushInt(2), PushSelf(), Push(0), Send(2)}), {Sym("shortTemplate")},
       "^PushFunction: malformed function shortTemplate\n"},
      {Code({Push(0), Send(2)}), {Sym("m")}, "^PopRef: Ref stack underflow\n\nFunction stack:\n0: script"},
  };
  // The receiver of the script: slots for the cases that send to self.
  auto codeBlock = [](Pusher instructions, Pusher literals, Pusher argFrame, int numArgs) {
    return Frame({{"class", Sym("CodeBlock")}, {"instructions", instructions}, {"literals", literals},
                  {"argFrame", argFrame}, {"numArgs", Int(numArgs)}});
  };
  Pusher argFrame3 = Frame({{"a", Nil()}, {"b", Nil()}, {"c", Nil()}});
  Pusher code = Binary({0x02});
  for (const Case& c : cases) {
    Pusher self = Frame({
        {"script", Function({.code = c.code, .literals = c.literals})},
        {"notFn", Int(5)},
        {"two", Method(2)},
        {"badCode", codeBlock(Array({}), Array({}), argFrame3, 0)},
        {"shortTemplate", codeBlock(code, Array({}), Frame({{"a", Nil()}, {"b", Nil()}, {"c", Nil()}, {"d", Nil()}}), 2)},
    });
    EXPECT_EXIT(RunSend(self, "script"), ::testing::ExitedWithCode(1), c.expected);
  }
}

// Literals that are not an array are no literals: such a function runs, and
// only an instruction that reaches for a literal stops.
TEST_F(CallTest, AFunctionWhoseLiteralsAreNotAnArrayRuns) {
  auto noLiterals = [](Bytes code, Pusher literals) {
    return Frame({{"class", Sym("CodeBlock")}, {"instructions", Binary(code)}, {"literals", literals},
                  {"argFrame", Frame({{"a", Nil()}, {"b", Nil()}, {"c", Nil()}})}, {"numArgs", Int(0)}});
  };
  for (Pusher literals : {Nil(), Int(7), Binary({1, 2, 3, 4})}) {
    EXPECT_EQ(RunSend(Frame({{"m", noLiterals(Code({PushInt(5), Return()}), literals)}}), "m"), IntToRef(5));
    EmptyRefStack();
  }
  for (Bytes code : {Code({Push(0), Return()}), Code({FindVar(0), Return()})}) {
    EXPECT_EXIT(RunSend(Frame({{"m", noLiterals(code, Nil())}}), "m"), ::testing::ExitedWithCode(1),
                "^InstructionLoop: literal index beyond the literals\n\nFunction stack:\n0: m");
  }
}

// A send-if-defined that finds no method drops the record it was building.
// While that record lay on top, the first interning of _proto allocates, and
// with a collection at every allocation (the fixture's setting) the collector
// runs there and moves the script's objects down over the garbage below them.
// The script must then go on reading its code and literals where they are now.
TEST_F(CallTest, CachedAddressesAreRightAfterADroppedRecord) {
  Pusher garbage = Array(std::vector<Pusher>(20, Int(0)));
  Pusher script = Function({.code = Code({PushNil(), SetVar(3),                    // drop the only Ref to the garbage
                                          Push(0), Push(1), SendIfDefined(0), Pop(),  // {a: 1}:?missing()
                                          Push(2), Return()}),
                            .literals = {Frame({{"a", Int(1)}}), Sym("missing"), Int(1234)},
                            .numArgs = 1});
  EXPECT_EQ(Run(script, {garbage}), IntToRef(1234));
  EXPECT_EQ(gRefTop, 0);
}

}  // namespace
}  // namespace zvr::test

// Unit tests of nsc: the compile errors with their places, the code that a
// counted loop compiles to, and which runtime library functions a package
// receives. Packages are read back with a small reader of their objects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "interp/opcodes.h"
#include "nsc/diagnostics.h"
#include "nsc/library_inclusion.h"
#include "nsc/program_compiler.h"

namespace zvr::nsc {
namespace {

std::vector<uint8_t> Compile(const std::string& source) { return CompilePackage({{"t.ns", source}}); }

std::string ErrorOf(const std::string& source) {
  try {
    Compile(source);
  } catch (const CompileError& e) {
    return std::to_string(e.Pos().line) + ":" + std::to_string(e.Pos().column) + ": " + e.what();
  }
  return "no error";
}

struct ErrorCase {
  const char* source;
  const char* report;
};

TEST(NscErrors, EachRefusedConstructIsReportedAtItsPlace) {
  const ErrorCase cases[] = {
      {"try 1 onexception |evt| do 2",
       "1:1: exception handlers (try ... onexception) are not supported: the machine does not implement them"},
      {"x := 1;\n  break", "2:3: break outside a loop"},
      {"while true do call func() break with ()", "1:27: break outside a loop"},
      {"constant k := 1; k := 2", "1:18: cannot assign to the constant k"},
      {"constant k := 1; func F() k := 2", "1:27: cannot assign to the constant k"},
      {"Print(536870912)", "1:7: integer out of range: the machine's integers hold 30 bits (-536870912 to 536870911)"},
      {"Print(-536870913)", "1:7: integer out of range: the machine's integers hold 30 bits (-536870912 to 536870911)"},
      {"Print('[0x20000000])", "1:9: integer out of range: the machine's integers hold 30 bits (-536870912 to 536870911)"},
      {"local x; constant k := x", "1:24: the value of a constant must be known at compile time"},
      {"local k; constant k := 1", "1:10: k is already a variable of this function"},
      {"Print(1 +)", "1:10: expected an expression, found ')'"},
      {"Print(1", "1:8: expected ')' to close the '(' at line 1, found end of file"},
      {"Print(1 3)", "1:9: expected ',' or ')', found number"},
      {"begin\n  x := 1;\n  Print(x)\n", "4:1: expected 'end' to close the 'begin' at line 1, found end of file"},
      {"repeat\n  x := 1\n)", "3:1: expected 'until' to close the 'repeat' at line 1, found ')'"},
      {"x := [1,\n  2\n", "3:1: expected ']' to close the '[' at line 1, found end of file"},
      {"x := a[1;", "1:9: expected ']' to close the '[' at line 1, found ';'"},
      {"x := {a: 1", "1:11: expected '}' to close the '{' at line 1, found end of file"},
      {"func F(a,\n b", "2:3: expected ')' to close the '(' at line 1, found end of file"},
      {"if x == 2 then 3", "1:6: '==' is not an operator: write '=' to compare two values (':=' assigns)"},
      {"if x != 2 then 3", "1:6: unexpected character '!': write '<>' for 'not equal'"},
      {"Print(o.Area())",
       "1:13: a slot can't be called with '(': to send the message Area, write x:Area(...) in place of x.Area(...)"},
      // The first string lacks its quote; the quotes after it pair up wrongly.
      {"Print(\"abc);\nPrint(\"def\");\n",
       "1:7: unterminated string: this string runs over a line end, and the file ends inside the string at line 2; "
       "is its closing quote missing?"},
      {"Print(\"abc);\nPrint(\"de);\n",
       "2:8: expected ',' or ')', found name 'de'; the string at line 1 runs over a line end: is its closing quote "
       "missing?"},
      // The quote after the unterminated string's line end closes it; the
      // escape that follows stands outside a string.
      {"local msg := \"Hello, world;\nPrint(\"Say \\\"hi\\\"\");\nPrint(msg);\n",
       "2:12: unexpected character '\\'; the string at line 1 runs over a line end: is its closing quote missing?"},
      {"x := \"a\nb\" $\\q", "2:4: unknown character escape $\\q; the string at line 1 runs over a line end: is "
       "its closing quote missing?"},
      // A string meant to run over a line end, and a string after it.
      {"x := \"a\nb\";\nPrint(\"c\");\nPrint(#)", "4:7: unexpected character '#'"},
      {"if x then", "1:10: expected an expression, found end of file"},
      {"if x then Print(1); else Print(2)",
       "1:21: ';' before 'else': the ';' ends the 'if' at line 1, and 'else' can't follow it; remove the ';' (if c "
       "then a else b)"},
      {"func F(x) begin\n  if x then\n    if x > 1 then Print(1);\n  else\n    Print(2)\nend",
       "4:3: ';' before 'else': the ';' ends the 'if' at line 3, and 'else' can't follow it; remove the ';' (if c "
       "then a else b)"},
      {"Print(1) Print(2)", "1:10: expected ';' between top-level expressions, found name 'Print'"},
      {"\"abc", "1:1: unterminated string"},
      {"/* never closed", "1:1: unterminated comment"},
      {"Print(\"\\q\")", "1:8: unknown escape \\q in string"},
      {"Print(#)", "1:7: unexpected character '#'"},
      {"func F() 1; func f() 2", "1:13: global function f is defined twice"},
      {"func F(a, a) 1", "1:11: parameter a appears twice"},
      {"{a: 1, A: 2}", "1:8: slot A appears twice in the frame"},
      {"local f := func g() 1", "1:12: a named function is allowed only at the top level of a file"},
      {"1 := 2", "1:1: cannot assign to this expression"},
      {"Print(3 exists)", "1:9: exists needs a variable or a path"},
      {"func RemoveScript(a, b) nil", "1:1: RemoveScript takes one parameter, the remove frame"},
      {"x:Msg", "1:6: expected '(', found end of file"},
      {"Print(native)", "1:7: native functions are not supported by nsc"},
      {"Print(F(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, "
       "27, 28, 29, 30, 31, 32))",
       "1:7: the install script (devInstallScript) needs 33 entries of the Ref stack at once; the machine has 32"},
      // The place where the stack first goes beyond 32: the lookup of b, H's fourth argument.
      {"func G(a) begin\n  a := F(a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a,"
       " H(a, a, a, b))\nend",
       "2:108: global function G needs 36 entries of the Ref stack at once; the machine has 32"},
      // The lookup of g keeps four entries of its own above the arguments.
      {"global g := 1; Print(F(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, "
       "24, 25, 26, 27, 28, 29, g))",
       "1:131: the install script (devInstallScript) needs 33 entries of the Ref stack at once; the machine has 32"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(ErrorOf(c.source), c.report) << c.source;
}

// After an error the parser goes on at the next ';' outside the brackets
// of the item that failed, so each error is reported once and none comes of
// another; global functions and top-level statements compile on their own;
// the count is capped.
TEST(NscErrors, SeveralErrorsAreReportedWhereRecoveryIsReliable) {
  auto errorsOf = [](const std::string& source) {
    std::vector<std::string> lines;
    try {
      Compile(source);
    } catch (const CompileErrors& e) {
      for (const CompileError& one : e.All()) lines.push_back(std::to_string(one.Pos().line) + ": " + one.what());
      if (e.Truncated()) lines.push_back("truncated");
    }
    return lines;
  };
  // Line 5 leaves a '(' open, so the rest is skipped.
  EXPECT_EQ(errorsOf("Print(1 +);\nPrint(2);\nPrint(3 3);\nx := 4;\nPrint((5);\nPrint(6 +);"),
            (std::vector<std::string>{"1: expected an expression, found ')'",
                                      "3: expected ',' or ')', found number",
                                      "5: expected ')' to close the '(' at line 5, found ';'"}));
  EXPECT_EQ(errorsOf("func F() break;\nfunc G() x := 1;\nfunc H() break;\nbreak;\nbreak;"),
            (std::vector<std::string>{"1: break outside a loop", "3: break outside a loop", "4: break outside a loop",
                                      "5: break outside a loop"}));
  // A statement after one that failed inside a loop is outside every loop.
  EXPECT_EQ(errorsOf("constant k := 1;\nfor i := 1 to 2 do k := i;\nbreak;\nPrint(536870912);"),
            (std::vector<std::string>{"2: cannot assign to the constant k", "3: break outside a loop",
                                      "4: integer out of range: the machine's integers hold 30 bits (-536870912 to "
                                      "536870911)"}));
  // A refused exception handler is one report, with all its ';'-separated
  // statements and each of its handlers, at the top level or in a block.
  const std::string handlers =
      "1: exception handlers (try ... onexception) are not supported: the machine does not implement them";
  EXPECT_EQ(errorsOf("try\n  Print(1);\n  Print(2)\nonexception |evt.ex| do\n  Print(3);\n"
                     "onexception |evt| do Print(4);\nPrint(5 5);"),
            (std::vector<std::string>{handlers, "7: expected ',' or ')', found number"}));
  EXPECT_EQ(errorsOf("begin try Print(1) onexception |e| do Print(2) onexception |f| do Print(3); Print(4) end;\n"
                     "Print(+);"),
            (std::vector<std::string>{handlers, "2: expected an expression, found '+'"}));
  std::string many;
  for (int i = 0; i < 30; ++i) many += "Print(+);\n";
  std::vector<std::string> capped = errorsOf(many);
  ASSERT_EQ(capped.size(), kMaxReportedErrors + 1);
  EXPECT_EQ(capped.back(), "truncated");
}

TEST(NscErrors, AFileIndexDesignatesTheFileOfTheError) {
  try {
    CompilePackage({{"a.ns", "Print(1);"}, {"b.ns", "Print(2);\n)"}});
    FAIL() << "no error";
  } catch (const CompileError& e) {
    EXPECT_EQ(e.Pos().file, 1);
    EXPECT_EQ(e.Pos().line, 2);
  }
}

// ---- reading compiled packages back

uint32_t Word(const std::vector<uint8_t>& p, uint32_t at) {
  return uint32_t{p.at(at)} << 24 | uint32_t{p.at(at + 1)} << 16 | uint32_t{p.at(at + 2)} << 8 | p.at(at + 3);
}

// A pointer Ref's object: its file offset.
uint32_t ObjectAt(uint32_t ref) { return ref - 1; }
uint32_t Slot(const std::vector<uint8_t>& p, uint32_t object, uint32_t i) { return Word(p, object + 12 + 4 * i); }
uint32_t DataLength(const std::vector<uint8_t>& p, uint32_t object) { return (Word(p, object) >> 8) - 12; }

std::string SymbolName(const std::vector<uint8_t>& p, uint32_t ref) {
  std::string s;
  for (uint32_t at = ObjectAt(ref) + 16; p.at(at) != 0; ++at) s += static_cast<char>(p[at]);
  return s;
}

struct Function {
  std::vector<std::string> slotNames;  // of the argFrame
  std::vector<uint8_t> code;
};

// Every CodeBlock of the package, in the order of the objects.
std::vector<Function> Functions(const std::vector<uint8_t>& p) {
  std::vector<Function> result;
  uint32_t at = Word(p, 44);
  uint32_t end = Word(p, 28);
  while (at < end) {
    uint32_t size = Word(p, at) >> 8;
    bool isFrame = (Word(p, at) & 0x5F) == 0x43;
    if (isFrame && size >= 12 + 20) {
      uint32_t first = Slot(p, at, 0);
      if ((first & 3) == 1 && Word(p, ObjectAt(first) + 8) == 0x00055552 && SymbolName(p, first) == "CodeBlock") {
        Function f;
        uint32_t instructions = ObjectAt(Slot(p, at, 1));
        f.code.assign(p.begin() + instructions + 12, p.begin() + instructions + 12 + DataLength(p, instructions));
        uint32_t argFrame = ObjectAt(Slot(p, at, 3));
        uint32_t map = ObjectAt(Word(p, argFrame + 8));
        for (uint32_t i = 1; i < DataLength(p, map) / 4; ++i) f.slotNames.push_back(SymbolName(p, Slot(p, map, i)));
        result.push_back(f);
      }
    }
    at += (size + 7) & ~7u;
  }
  return result;
}

// The instructions as text, one "name B" per instruction ("freq-func add").
std::vector<std::string> Listing(const std::vector<uint8_t>& code) {
  static const char* const kPrimitives[] = {"add", "subtract", "aref", "set-aref", "equals", "not", "not-equals",
                                            "multiply", "divide", "div", "less-than", "greater-than"};
  std::vector<std::string> lines;
  for (size_t pc = 0; pc < code.size();) {
    uint8_t byte = code[pc++];
    unsigned op = byte >> 3;
    unsigned b = byte & 7;
    if (b == kLongFormB) {
      b = unsigned{code[pc]} << 8 | code[pc + 1];
      pc += 2;
    }
    if (op == 0) {
      lines.push_back(kSimpleNames[b]);
    } else if (static_cast<Opcode>(op) == Opcode::kFreqFunc && b < 12) {
      lines.push_back(std::string("freq-func ") + kPrimitives[b]);
    } else {
      lines.push_back(std::string(kOpcodeTable[op].name) + " " + std::to_string(b));
    }
  }
  return lines;
}

const Function* FunctionWithSlot(const std::vector<Function>& fs, const std::string& name) {
  for (const Function& f : fs) {
    for (const std::string& s : f.slotNames) {
      if (s == name) return &f;
    }
  }
  return nullptr;
}

TEST(NscCode, ACountedLoopRunsOnFourInstructionsBesideItsBody) {
  std::vector<uint8_t> p = Compile("func Sum(n) begin local total := 0; for i := 1 to n do total := total + i; total end");
  std::vector<Function> fs = Functions(p);
  const Function* sum = FunctionWithSlot(fs, "total");
  ASSERT_NE(sum, nullptr);
  // Slots: 3 n, 4 total, 5 i, 6 the limit. The increment 1 is a constant.
  std::vector<std::string> expected = {
      "push-constant 0", "set-var 4",                                  // total := 0
      "push-constant 4", "set-var 5", "get-var 3", "set-var 6",        // i := 1, limit := n
      "push-constant 4", "get-var 5", "branch 17",                     // enter at the test
      "get-var 4", "get-var 5", "freq-func add", "set-var 4",          // body (pc 11)
      "push-constant 4", "incr-var 5",                                 // i := i + 1
      "get-var 6", "branch-if-loop-not-done 11",                       // test (pc 17)
      "get-var 4", "return"};
  EXPECT_EQ(Listing(sum->code), expected);
}

TEST(NscCode, ConditionsBranchWithoutMaterialisingBooleans) {
  std::vector<uint8_t> p = Compile("func F(low, high) if low <= high and not high then 1 else 2");
  std::vector<Function> fs = Functions(p);
  const Function* f = FunctionWithSlot(fs, "low");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> expected = {
      "get-var 3", "get-var 4", "freq-func greater-than", "branch-if-true 16",  // low <= high: not (low > high)
      "get-var 4", "branch-if-true 16",                                          // not high
      "push-constant 4", "branch 19", "push-constant 8", "return"};
  EXPECT_EQ(Listing(f->code), expected);
}

TEST(NscCode, AReturnInsideAnExpressionLeavesOnlyItsValue) {
  std::vector<uint8_t> p = Compile("func F(value) value + (if value then return 5 else 1)");
  std::vector<Function> fs = Functions(p);
  const Function* f = FunctionWithSlot(fs, "value");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> code = Listing(f->code);
  // The pending x is dropped below the result before the return.
  std::vector<std::string> expected = {"get-var 3", "get-var 3", "branch-if-false 15", "push-constant 20",
                                       "set-var 4", "pop", "get-var 4", "return", "branch 16",
                                       "push-constant 4", "freq-func add", "return"};
  EXPECT_EQ(code, expected);
}

bool HasSymbol(const std::vector<uint8_t>& p, const std::string& name) {
  std::string text(p.begin(), p.end());
  return text.find(name + std::string(1, '\0')) != std::string::npos;
}

TEST(NscRuntime, APackageReceivesOnlyTheRuntimeFunctionsItsProgramNeeds) {
  EXPECT_FALSE(HasSymbol(Compile("Print(1)"), "_StringerPut"));
  EXPECT_FALSE(HasSymbol(Compile("Print(1)"), "_StrCompare"));
  std::vector<uint8_t> concat = Compile("Print(\"a\" & 1)");
  EXPECT_TRUE(HasSymbol(concat, "_StringerPut"));
  EXPECT_FALSE(HasSymbol(concat, "_StrCompare"));
  EXPECT_TRUE(HasSymbol(Compile("Print(Stringer([1]))"), "_StringerPut"));
  EXPECT_TRUE(HasSymbol(Compile("func F(a, b) a < b"), "_StrCompare"));
  // A program's own Stringer replaces the library's.
  EXPECT_FALSE(HasSymbol(Compile("func Stringer(a) \"x\"; Print(\"a\" & 1)"), "_StringerPut"));
  // What a library function calls comes with it (Asin calls Sqrt, which
  // alone of its callees calls _SplitPowerOfFour), unless the program
  // defines it; the library's comparisons pull in nothing.
  EXPECT_TRUE(HasSymbol(Compile("Print(Asin(1))"), "_SplitPowerOfFour"));
  EXPECT_FALSE(HasSymbol(Compile("func Sqrt(x) x; Print(Asin(1))"), "_SplitPowerOfFour"));
  EXPECT_FALSE(HasSymbol(Compile("Print(Asin(1))"), "_StrLessThan"));
}

// A library function is compiled only when a program uses it, so one that
// does not compile would show only then: a program calling every one of
// them compiles, and receives each.
TEST(NscRuntime, EveryLibraryFunctionCompiles) {
  RuntimeLibrary library(1);
  std::string program;
  for (const auto& [folded, f] : library.Functions()) {
    std::string args;
    for (size_t i = 0; i < f->names.size(); ++i) args += i ? ", nil" : "nil";
    program += "if nil then " + f->name + "(" + args + ");\n";
  }
  std::vector<uint8_t> package = Compile(program);
  for (const auto& [folded, f] : library.Functions()) EXPECT_TRUE(HasSymbol(package, f->name)) << f->name;
}

// Programs with tens of thousands of names: duplicate checks, slot and
// literal lookups and the package's symbols are kept in hash tables, so the
// compile stays linear (it took minutes when each name was compared with all
// the others); a count beyond a 16-bit operand is an error at its place.
TEST(NscLimits, ManyNamesCompileInLinearTime) {
  const int kNames = 60000;
  std::string params, frame;
  for (int i = 0; i < kNames; ++i) {
    params += (i ? ",p" : "p") + std::to_string(i);
    frame += (i ? ",s" : "s") + std::to_string(i) + ": 1";
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Compile("f := func(" + params + ") p1;\nx := {" + frame + "};").empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // Top-level statements that each declare or use locals, constants and
  // global functions of the program: every item adds its names to the same
  // tables instead of rebuilding them.
  const int kItems = 20000;
  std::string program;
  for (int i = 0; i < kItems; ++i) {
    std::string n = std::to_string(i);
    program += "local v" + n + " := k" + std::to_string(i / 2) + ";\n";
    if (i % 2 == 0) program += "constant k" + std::to_string(i / 2) + " := " + n + ";\n";
    if (i % 32 == 0) program += "func F" + n + "() F" + std::to_string(i / 2) + "();\n";
  }
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Compile(program).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  std::string args(2 * 0xFFFF - 1, ',');
  for (size_t i = 0; i < args.size(); i += 2) args[i] = 'y';
  EXPECT_EQ(ErrorOf("f(" + args + ");"), "1:131071: too many arguments");
}

}  // namespace
}  // namespace zvr::nsc

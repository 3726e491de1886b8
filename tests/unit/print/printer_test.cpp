// PrintRef and RealToText: the text of every kind of value, written to a
// temporary file and read back; arrays under printDepth and the nesting
// limit, self-containing arrays and binary objects included.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "globals/globals_fixture.h"
#include "print/printer.h"

namespace zvr::test {
namespace {

// Checks the printer by comparing complete output texts. Pushers make the values, Text prints each
// one to a temporary file and returns what was written, and the tables pair values with expected
// texts. SetPrintDepth changes the global variable that the printer consults, so the depth tests
// set it before they print. The last test stands outside this class because it needs a machine
// without global variables.
class PrinterTest : public GlobalsTest {
 protected:
  // The text PrintRef writes for the value that p makes.
  static std::string Text(const Pusher& p, bool quoted = true) {
    p();
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    // The Ref leaves the stack before printing starts, so each call leaves the stack as it found
    // it.
    PrintRef(PopRef(), f, quoted);
    std::string text;
    // C requires a repositioning between writing a stream and reading it; this also returns to the
    // start of the text.
    std::rewind(f);
    // An int keeps EOF apart from the byte 0xFF, and reading byte by byte keeps zero bytes in the
    // text.
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  }
  static void SetPrintDepth(Ref value) {
    // The value waits on the stack as a root while InternSymbol may allocate, and is popped only
    // once the symbol is known.
    PushRef(value);
    Ref symbol = InternSymbol("printDepth");
    SetSlot(gGlobalVariables, symbol, PopRef());
  }
  // A one-element array (class nil) whose element is the array itself.
  static Pusher SelfArray() {
    return [] {
      // The nil only reserves the slot; the array's own Ref can be stored once the array exists.
      Array({Nil()})();
      SetObjectSlot(RefToPointer(PeekRef(0)), 0, PeekRef(0));
    };
  }
};

TEST_F(PrinterTest, ImmediatesAndBinaryObjects) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The expected text is a std::string because one case starts with a zero byte, where a C string
  // would end. Characters print their low byte: 0x141 gives 0x41, the letter A. A real needs both
  // the class Real and 8 bytes; with either one wrong it prints as a plain binary object.
  const struct {
    Pusher value;
    bool quoted;
    std::string text;
  } cases[] = {
      {Int(-1), true, "-1"},
      {Int(536870911), true, "536870911"},
      {Int(-536870912), false, "-536870912"},
      {Nil(), true, "NIL"},
      {Raw(kTrue), false, "TRUE"},
      {Char('c'), true, "$c"},
      {Char('c'), false, "c"},
      {Char(0x141), false, "A"},
      {Char(13), true, "$\n"},
      {Raw(0x00000032), true, "#32"},
      {Raw(0xFFFFFFF2), true, "#FFFFFFF2"},
      {Raw(0x00000003), true, ""},
      {Raw(0x12345677), true, ""},
      {Str("ab"), true, "\"ab\""},
      {Str("ab"), false, "ab"},
      {Str("say \"hi\"\r"), true, "\"say \"hi\"\n\""},
      {Units({0x0141, 0x0042}), false, "AB"},
      {Units({0, 'x', 0}), false, std::string("\0x", 2)},
      {Real(1.5), true, "1.5"},
      {Real(100.0), true, "100"},
      {Real(1e20), true, "1e+20"},
      {Real(0.0001), true, "0.0001"},
      {Real(1234567.0), true, "1.23457e+06"},
      {Real(-0.0), true, "-0"},
      {Real(inf), true, "1.#INF0"},
      {Real(-inf), true, "-1.#INF0"},
      {Real(nan), true, "1.#QNAN"},
      {Real(-nan), true, "-1.#IND0"},
      {Sym("MixedCase"), true, "MixedCase"},
      {Binary(std::vector<uint8_t>(100), Sym("samples")), true, "<samples, length 100>"},
      {Binary({}, Sym("samples")), true, "<samples, length 0>"},
      {Binary(std::vector<uint8_t>(100), Int(5)), true, "<Binary, class 5, length 100>"},
      {Binary({1, 2}, Str("k")), false, "<Binary, class \"k\", length 2>"},
      {Binary({1, 2, 3, 4, 5, 6, 7, 8}, Sym("real ")), true, "<real , length 8>"},
      {Binary({1, 2, 3, 4}, Sym("Real")), true, "<Real, length 4>"},
  };
  // The index in the message comes from the row's address, so c must stay a reference into the
  // table.
  for (const auto& c : cases) EXPECT_EQ(Text(c.value, c.quoted), c.text) << "case " << (&c - cases);
}

TEST_F(PrinterTest, ArraysAndFrames) {
  // Class nil and the symbol array, in upper or lower case, print no prefix; other classes stand
  // before a colon. Strings inside an array keep their quotes even when quoted is false.
  const struct {
    Pusher value;
    bool quoted;
    const char* text;
  } cases[] = {
      {Array({Int(1), Str("ab"), Char('c'), Nil(), Raw(kTrue)}, Sym("array")), true, "[1, \"ab\", $c, NIL, TRUE]"},
      {Array({Int(3), Int(4)}, Sym("point")), true, "[point: 3, 4]"},
      {Array({Int(3)}, Sym("ARRAY")), true, "[3]"},
      {Array({}), true, "[]"},
      {Array({Int(1), Array({Int(2)})}), true, "[1, <array>]"},
      {Array({Str("ab")}), false, "[\"ab\"]"},
      {Array({Frame({})}), true, "[<frame>]"},
      {Frame({{"x", Int(1)}}), true, "<frame>"},
      {Array({Int(1)}, Str("cls")), true, "[\"cls\": 1]"},
      {Array({Int(1)}, Int(7)), true, "[7: 1]"},
      {SelfArray(), true, "[<array>]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.value, c.quoted), c.text) << "case " << (&c - cases);
}

TEST_F(PrinterTest, PrintDepthIsReadAfreshForEveryPrint) {
  // Depth counts the levels below the outermost, so 2 opens three brackets before the
  // abbreviation.
  SetPrintDepth(IntToRef(2));
  EXPECT_EQ(Text(SelfArray()), "[[[<array>]]]");
  // A negative depth abbreviates even the outermost object.
  SetPrintDepth(IntToRef(-1));
  EXPECT_EQ(Text(Array({})), "<array>");
  EXPECT_EQ(Text(Frame({})), "<frame>");
  // Only an integer counts: the real 5.0, and the string "5" below, both act as 0.
  SetPrintDepth(MakeReal(5.0));
  EXPECT_EQ(Text(Array({Array({})})), "[<array>]");
  PushRef(TextToString("5"));
  SetPrintDepth(PopRef());
  EXPECT_EQ(Text(Array({Array({})})), "[<array>]");
  SetPrintDepth(IntToRef(1));
  EXPECT_EQ(Text(Array({Array({Array({})})})), "[[<array>]]");
}

// However deep printDepth lets it go, a self-containing array stops after
// 1024 levels of brackets, and so does a chain of binary classes.
TEST_F(PrinterTest, NestingLimitStopsSelfContainingObjects) {
  // A depth this far above 1024 leaves the nesting limit as the only thing that can stop the
  // printing.
  SetPrintDepth(IntToRef(100000000));
  std::string text = Text(SelfArray());
  EXPECT_EQ(text, std::string(1024, '[') + "<array>" + std::string(1024, ']'));
  // The limit leaves the counter where it was: the next print is as deep.
  EXPECT_EQ(Text(SelfArray()), text);

  Pusher selfClassed = [] {
    Binary({1})();
    // Printing a binary object prints its class, which here is the same object again, so the
    // recursion has no end of its own.
    SetClassOrMap(RefToPointer(PeekRef(0)), PeekRef(0));
  };
  std::string binary = Text(selfClassed);
  const std::string open = "<Binary, class ";
  EXPECT_EQ(binary.substr(0, open.size()), open);
  EXPECT_NE(binary.find("<Binary, class ..., length 1>"), std::string::npos);
  // There are 1024 complete wrappers around one innermost object that shows "..." for its class:
  // 1024 * (15 + 11) + 29 = 26653 characters.
  EXPECT_EQ(binary.size(), 1024 * open.size() + std::string("<Binary, class ..., length 1>").size() +
                               1024 * std::string(", length 1>").size());
}

// Without a global variables frame printDepth counts as 0.
TEST(PrinterWithoutGlobalsTest, PrintDepthCountsAsZero) {
  ResetMachine(8192, false);
  // Keeping these Refs in locals works because ResetMachine turned off the collection at every
  // allocation and the new heap holds no garbage.
  Ref inner = NewArray({IntToRef(2)});
  Ref outer = NewArray({IntToRef(1), inner});
  std::FILE* f = std::tmpfile();
  PrintRef(outer, f, true);
  std::rewind(f);
  char buffer[64] = {};
  EXPECT_NE(std::fgets(buffer, sizeof buffer, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(buffer, "[1, <array>]");
}

}  // namespace
}  // namespace zvr::test

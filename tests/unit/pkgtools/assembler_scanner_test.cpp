// The assembler's scanner: tokens one at a time with their positions, the
// same tokens again from a token's start, the byte-order mark skipped at the
// start only, and stray bytes shown escaped in its messages.
#include "pkgtools/assembler_scanner.h"

#include <gtest/gtest.h>

#include "pkgtools/assembler.h"

namespace zvr::pkg::assembly {
namespace {

struct Expected {
  Tok kind;
  const char* text;
  int line;
  int col;
};

void ExpectTokens(Scanner& scanner, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    Token t = scanner.Next();
    EXPECT_EQ(t.kind, e.kind) << e.text;
    EXPECT_EQ(t.text, e.text);
    EXPECT_EQ(t.line, e.line) << e.text;
    EXPECT_EQ(t.col, e.col) << e.text;
  }
}

// The message of the scanner's first error in `text`, "" when it has none.
std::string FirstError(const std::string& text) {
  Scanner scanner(text, "t.nsa");
  try {
    scanner.ScanToEnd();
  } catch (const AssemblyError& e) {
    return e.what();
  }
  return "";
}

TEST(AssemblerScanner, TokensOneAtATimeAndAgainFromAStart) {
  std::string text = "@a = [1, 'b, \"c\\t\", $d] ; a comment\n  code {%3 '|x\\|y|}";
  Scanner scanner(text, "t.nsa");
  ExpectTokens(scanner, {{Tok::kName, "@a", 1, 1}, {Tok::kPunct, "=", 1, 4}, {Tok::kPunct, "[", 1, 6},
                         {Tok::kInt, "1", 1, 7}, {Tok::kPunct, ",", 1, 8}, {Tok::kSymbol, "'b", 1, 10}});
  Token comma = scanner.Next();
  Token string = scanner.Next();
  EXPECT_EQ(string.units, u"c\t");
  ExpectTokens(scanner, {{Tok::kPunct, ",", 1, 19}, {Tok::kChar, "$d", 1, 21}, {Tok::kPunct, "]", 1, 23},
                         {Tok::kIdent, "code", 2, 3}, {Tok::kPunct, "{", 2, 8}, {Tok::kPercent, "%3", 2, 9}});
  Token odd = scanner.Next();
  EXPECT_EQ(odd.name, "x|y");  // decoded, and still there after more tokens
  ExpectTokens(scanner, {{Tok::kPunct, "}", 2, 19}, {Tok::kEnd, "", 2, 20}, {Tok::kEnd, "", 2, 20}});
  EXPECT_EQ(odd.name, "x|y");

  // From the string's start the scanner goes on as it did the first time.
  scanner.Seek(string.Start());
  ExpectTokens(scanner, {{Tok::kString, "\"c\\t\"", 1, 14}, {Tok::kPunct, ",", 1, 19}});
  scanner.Seek(comma.Start());
  ExpectTokens(scanner, {{Tok::kPunct, ",", 1, 12}, {Tok::kString, "\"c\\t\"", 1, 14}});
}

TEST(AssemblerScanner, SkipsAByteOrderMarkAtTheStartOnly) {
  Scanner scanner("\xEF\xBB\xBFpart 1", "t.nsa");
  ExpectTokens(scanner, {{Tok::kIdent, "part", 1, 1}, {Tok::kInt, "1", 1, 6}});
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBFpart 1", "t.nsa:1:1: unexpected character '\\xEF'"},
      {" \xEF\xBB\xBFpart 1", "t.nsa:1:2: unexpected character '\\xEF'"},
      {"\xEF\xBBpart 1", "t.nsa:1:1: unexpected character '\\xEF'"},
      {"part 1\n\xEF\xBB\xBF", "t.nsa:2:1: unexpected character '\\xEF'"},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstError(c.text), c.error) << c.text;
}

TEST(AssemblerScanner, ShowsAnUnexpectedByteEscapedUnlessPrintable) {
  struct Case {
    char byte;
    const char* shown;
  } cases[] = {{'\0', "\\x00"}, {'\x1B', "\\x1B"}, {'\x7F', "\\x7F"}, {'\x80', "\\x80"}, {'\xFF', "\\xFF"},
               {'!', "!"},      {'\\', "\\"},      {'&', "&"},        {'~', "~"}};
  for (const Case& c : cases) {
    std::string text = "part [1, ";
    text += c.byte;
    text += "]";
    EXPECT_EQ(FirstError(text), std::string("t.nsa:1:10: unexpected character '") + c.shown + "'") << c.shown;
  }
}

}  // namespace
}  // namespace zvr::pkg::assembly

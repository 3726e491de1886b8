// The assembler's scanner: tokens one at a time with their positions, and
// the same tokens again from a token's start.
#include "pkgtools/assembler_scanner.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zvr::pkg::assembly

// Unit tests of nsc's lexer: what a source's line ends and a leading UTF-8
// byte-order mark become, in strings, character literals and positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsc/diagnostics.h"
#include "nsc/lexer.h"

namespace zvr::nsc {
namespace {

// The first token of kind `kind` in source.
Token First(const std::string& source, Tok kind) {
  for (const Token& t : Tokenize(source, 0)) {
    if (t.kind == kind) return t;
  }
  ADD_FAILURE() << "no such token in: " << source;
  return Token{};
}

std::string ErrorOf(const std::string& source) {
  try {
    Tokenize(source, 0);
  } catch (const CompileError& e) {
    return std::to_string(e.Pos().line) + ":" + std::to_string(e.Pos().column) + ": " + e.what();
  }
  return "no error";
}

TEST(NscLexer, ALineEndInAStringIsOneCode13WhetherLfOrCrLf) {
  struct Case {
    const char* source;
    std::u16string text;
  };
  const Case cases[] = {
      {"x := \"a\nb\";", u"a\rb"},
      {"x := \"a\r\nb\";\r\n", u"a\rb"},
      {"x := \"a\r\n\r\nb\";", u"a\r\rb"},
      {"x := \"\r\n\";", u"\r"},
      // A CR alone is an ordinary character 13; one before a CR LF too.
      {"x := \"a\rb\";", u"a\rb"},
      {"x := \"a\r\r\nb\";", u"a\r\rb"},
      // An escaped line end and a real one.
      {"x := \"a\\n\r\nb\";", u"a\r\rb"},
  };
  for (const Case& c : cases) {
    Token t = First(c.source, Tok::kString);
    EXPECT_EQ(t.str, c.text) << c.source;
    EXPECT_EQ(t.multiline, std::string(c.source).find('\n') != std::string::npos) << c.source;
  }
}

TEST(NscLexer, ACharacterLiteralAtALineEndIsCode13AndTakesTheWholeLineEnd) {
  for (const char* source : {"x := $\ny", "x := $\r\ny"}) {
    std::vector<Token> tokens = Tokenize(source, 0);
    ASSERT_EQ(tokens.size(), 5u) << source;
    EXPECT_EQ(tokens[2].kind, Tok::kChar);
    EXPECT_EQ(tokens[2].charCode, 13) << source;
    EXPECT_EQ(tokens[3].text, "y");
    EXPECT_EQ(tokens[3].pos.line, 2) << source;
    EXPECT_EQ(tokens[3].pos.column, 1) << source;
  }
}

TEST(NscLexer, PositionsAfterACrLfStringAreThoseOfTheLfSource) {
  for (const char* source : {"x := \"a\nb\"; y\nz", "x := \"a\r\nb\"; y\r\nz"}) {
    std::vector<Token> tokens = Tokenize(source, 0);
    ASSERT_EQ(tokens.size(), 7u) << source;
    EXPECT_EQ(tokens[4].text, "y");
    EXPECT_EQ(tokens[4].pos.line, 2);
    EXPECT_EQ(tokens[4].pos.column, 5);
    EXPECT_EQ(tokens[5].pos.line, 3);
    EXPECT_EQ(tokens[5].pos.column, 1);
  }
}

TEST(NscLexer, ALeadingByteOrderMarkIsSkippedAndPositionsStartAfterIt) {
  std::vector<Token> tokens = Tokenize("\xEF\xBB\xBFPrint(1);\n  x", 0);
  ASSERT_EQ(tokens.size(), 7u);
  EXPECT_EQ(tokens[0].text, "Print");
  EXPECT_EQ(tokens[0].pos.line, 1);
  EXPECT_EQ(tokens[0].pos.column, 1);
  EXPECT_EQ(tokens[2].pos.column, 7);
  EXPECT_EQ(tokens[5].pos.line, 2);
  EXPECT_EQ(tokens[5].pos.column, 3);
  EXPECT_EQ(Tokenize("\xEF\xBB\xBF", 0).size(), 1u);
  EXPECT_EQ(ErrorOf("\xEF\xBB\xBF#"), "1:1: unexpected character '#'");
  // Only at the very start: elsewhere, or incomplete, the bytes are refused.
  EXPECT_EQ(ErrorOf(" \xEF\xBB\xBF"), "1:2: unexpected character '\\xEF'");
  EXPECT_EQ(ErrorOf("\xEF\xBB"), "1:1: unexpected character '\\xEF'");
  // Inside a string every other byte is one character.
  EXPECT_EQ(First("\xEF\xBB\xBF\"\xC3\xA9\"", Tok::kString).str, u"\u00C3\u00A9");
}

}  // namespace
}  // namespace zvr::nsc

// The assembler's scanner: cuts a package text (docs/nspack.md) into tokens,
// one at a time as the parser asks for them. The text is bytes, each byte one
// character; a UTF-8 byte-order mark at its very start is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace zvr::pkg::assembly {

enum class Tok { kEnd, kIdent, kInt, kReal, kWord, kString, kChar, kSymbol, kName, kMagic, kRawRef, kPercent, kPunct };

// Where a token starts: enough to scan the text again from there.
struct TextPosition {
  size_t offset = 0;
  int line = 1;
  int col = 1;
};

// One token. Its views point into the package text, or for a symbol name
// written with escapes into the scanner's copy of the decoded name: both live
// as long as the scanner.
struct Token {
  Tok kind = Tok::kEnd;
  int line = 0;
  int col = 0;
  size_t offset = 0;      // of its first byte in the text
  std::string_view text;  // as written (byte runs read it)
  int64_t number = 0;     // kInt, kMagic, kPercent; kRawRef as unsigned
  double real = 0;        // kReal
  std::string_view name;  // kIdent, kSymbol (decoded), kName
  std::u16string units;   // kString
  uint16_t ch = 0;        // kChar
  char punct = 0;         // kPunct

  TextPosition Start() const { return {offset, line, col}; }
};

bool IsHexDigit(char c);
int HexValue(char c);

// A byte as an error message shows it: itself when printable ASCII, else
// \xHH, so that no raw byte of the text reaches the terminal.
std::string ShowByte(char c);

class Scanner {
 public:
  // `text` and `file` (the name in error messages) must outlive the scanner.
  Scanner(std::string_view text, const std::string& file);

  // The next token; at the end of the text a kEnd token, again and again.
  // Throws AssemblyError at a malformed token.
  Token Next();

  // Scans on from `at` (a token's Start()), as from there the first time.
  void Seek(const TextPosition& at);

  // Scans the rest of the text, so that a malformed token after the
  // parser's error is reported in its place, as the first error the scanner
  // meets in the text.
  void ScanToEnd();

 private:
  [[noreturn]] void Fail(int line, int col, const std::string& message) const;
  char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Advance();
  void SkipBlanksAndComments();
  uint16_t Escape();
  void ScanString(Token& t);
  void ScanSymbol(Token& t);
  void ScanAt(Token& t);
  void ScanRawRef(Token& t);
  void ScanPercent(Token& t);
  void ScanNumber(Token& t);

  std::string_view text_;
  const std::string& file_;
  size_t pos_ = 0;
  int line_ = 1;
  int col_ = 1;
  // Symbol names written with escapes, decoded; a deque keeps each in place.
  std::deque<std::string> decodedNames_;
};

}  // namespace zvr::pkg::assembly

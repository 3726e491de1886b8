// The assembler's scanner (see assembler_scanner.h): blanks and comments,
// then one token by its first character.
#include "pkgtools/assembler_scanner.h"

#include <cmath>
#include <cstdlib>

#include "pkgtools/assembler.h"

namespace zvr::pkg::assembly {

namespace {

// Turns package text into tokens. Next() skips blanks and comments, notes where the token starts,
// picks a Scan method by the first character, and at the end stores the whole spelling in the
// token. These methods share pos_, line_ and col_ and consume text through Advance(), which keeps
// the three in step; Seek() sets them back together, so text can be scanned again. Peek() gives a
// 0 character past the end, which is neither letter nor digit, so runs of name or number
// characters stop there. A malformed token leaves through Fail(), which throws.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The value of a run of at most 12 decimal digits.
uint64_t DecimalValue(std::string_view digits) {
  uint64_t value = 0;
  for (char d : digits) value = value * 10 + static_cast<uint64_t>(d - '0');
  return value;
}

// The value of a run of at most 8 hex digits.
uint64_t HexRunValue(std::string_view digits) {
  uint64_t value = 0;
  for (char d : digits) value = value * 16 + static_cast<uint64_t>(HexValue(d));
  return value;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that IsHexDigit() accepts. Anything else falls through to the last line and
// gives a meaningless number.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string ShowByte(char c) {
  if (c >= 0x20 && c <= 0x7E) return std::string(1, c);
  static const char kHex[] = "0123456789ABCDEF";
  // Without the cast a byte from 0x80 up could be negative and index before the table. Byte 0xE9
  // gives \xE9: 0xE9 >> 4 is 14, 'E', and 0xE9 & 15 is 9.
  auto byte = static_cast<unsigned char>(c);
  return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
}

// When the mark is skipped, pos_ starts at 3 but col_ stays 1, so error columns count from the
// first byte after it.
Scanner::Scanner(std::string_view text, const std::string& file) : text_(text), file_(file) {
  // Some editors begin a text with the mark; it is not part of the package.
  if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) pos_ = kByteOrderMark.size();
}

void Scanner::Fail(int line, int col, const std::string& message) const {
  throw AssemblyError(file_, line, col, message);
}

// Must not be called at the end of the text, as the index is unchecked; callers look with AtEnd()
// or Peek() first. Columns count bytes, so a two-byte UTF-8 character moves col_ by 2.
char Scanner::Advance() {
  char c = text_[pos_++];
  if (c == '\n') {
    ++line_;
    col_ = 1;
  } else {
    ++col_;
  }
  return c;
}

void Scanner::Seek(const TextPosition& at) {
  pos_ = at.offset;
  line_ = at.line;
  col_ = at.col;
}

void Scanner::ScanToEnd() {
  while (Next().kind != Tok::kEnd) {
  }
}

void Scanner::SkipBlanksAndComments() {
  // A comment stops before its line end, which the next pass takes as a blank, so that Advance()
  // counts the line.
  while (!AtEnd()) {
    char c = Peek();
    if (c == ';') {
      while (!AtEnd() && Peek() != '\n') Advance();
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      Advance();
    } else {
      return;
    }
  }
}

// One escape after a backslash in a string, character or symbol name;
// returns the unit.
uint16_t Scanner::Escape() {
  // The caller has already consumed the backslash, so col_ - 1 is its column and errors point at
  // it.
  int line = line_, col = col_ - 1;
  if (AtEnd()) Fail(line, col, "unfinished escape");
  char c = Advance();
  switch (c) {
    case 'n': return 13;
    case 't': return 9;
    case '\\': return '\\';
    case '"': return '"';
    case '\'': return '\'';
    case '|': return '|';
    case 'u':
    case 'x': {
      int digits = c == 'u' ? 4 : 2;
      uint16_t value = 0;
      for (int i = 0; i < digits; ++i) {
        // At the end of the text Peek() gives 0, which is no hex digit, so a cut-off escape fails
        // here before Advance() could read too far.
        if (!IsHexDigit(Peek())) Fail(line, col, std::string("\\") + c + " needs " + std::to_string(digits) + " hex digits");
        // Four digits at most keep the value within 16 bits: \x41 gives 4 * 16 + 1 = 65.
        value = static_cast<uint16_t>(value * 16 + HexValue(Advance()));
      }
      return value;
    }
    default:
      Fail(line, col, std::string("unknown escape \\") + c);
  }
}

Token Scanner::Next() {
  SkipBlanksAndComments();
  Token t;
  t.line = line_;
  t.col = col_;
  t.offset = pos_;
  if (AtEnd()) return t;
  char c = Peek();
  if (IsAlpha(c)) {
    while (IsAlpha(Peek()) || IsDigit(Peek()) || Peek() == '-' || Peek() == '.') Advance();
    // A bare word may hold - and . after its first character, so a mnemonic with a suffix such as
    // .long is one token.
    t.kind = Tok::kIdent;
    t.name = text_.substr(t.offset, pos_ - t.offset);
  } else if (IsDigit(c) || (c == '-' && IsDigit(Peek(1)))) {
    ScanNumber(t);
  } else if (c == '"') {
    ScanString(t);
  } else if (c == '$') {
    Advance();
    // A line end can't follow $ directly; it has to be written as an escape. A blank can: "$ " is
    // the character 32.
    if (AtEnd() || Peek() == '\n') Fail(t.line, t.col, "$ needs a character");
    char d = Advance();
    // The cast keeps a byte from 0x80 up from being sign-extended into a large 16-bit unit.
    t.ch = d == '\\' ? Escape() : static_cast<uint8_t>(d);
    t.kind = Tok::kChar;
  } else if (c == '\'') {
    ScanSymbol(t);
  } else if (c == '@') {
    ScanAt(t);
  } else if (c == '#') {
    ScanRawRef(t);
  } else if (c == '%') {
    ScanPercent(t);
  } else if (std::string_view("[]{}()<>:,=").find(c) != std::string_view::npos) {
    Advance();
    t.kind = Tok::kPunct;
    t.punct = c;
  } else {
    Fail(t.line, t.col, "unexpected character '" + ShowByte(c) + "'");
  }
  t.text = text_.substr(t.offset, pos_ - t.offset);
  return t;
}

void Scanner::ScanString(Token& t) {
  Advance();
  for (;;) {
    if (AtEnd() || Peek() == '\n') Fail(t.line, t.col, "unfinished string");
    char d = Advance();
    if (d == '"') break;
    // Escape() consumes the character after the backslash too, so \" doesn't reach the test for
    // the closing quote.
    if (d == '\\') t.units.push_back(Escape());
    else t.units.push_back(static_cast<uint8_t>(d));
  }
  t.kind = Tok::kString;
}

// 'name, or '|any name| with escapes.
void Scanner::ScanSymbol(Token& t) {
  Advance();
  t.kind = Tok::kSymbol;
  if (Peek() != '|') {
    size_t start = pos_;
    while (IsAlpha(Peek()) || IsDigit(Peek())) Advance();
    if (pos_ == start) Fail(t.line, t.col, "' needs a symbol name (write '|...| for odd names)");
    t.name = text_.substr(start, pos_ - start);
    return;
  }
  Advance();
  size_t start = pos_;
  std::string decoded;
  bool escaped = false;
  for (;;) {
    if (AtEnd() || Peek() == '\n') Fail(t.line, t.col, "unfinished symbol name");
    char d = Advance();
    if (d == '|') break;
    if (d == '\\') {
      uint16_t unit = Escape();
      if (unit > 0xFF) Fail(t.line, t.col, "a symbol name holds 8-bit characters only");
      if (unit == 0) Fail(t.line, t.col, "a symbol name can't hold a 0 byte");
      decoded.push_back(static_cast<char>(unit));
      escaped = true;
    } else {
      decoded.push_back(d);
    }
  }
  if (!escaped) {
    // pos_ is already past the closing bar, hence the - 1. For '|a b| at offset 0, start is 2 and
    // pos_ is 6, giving 3 characters.
    t.name = text_.substr(start, pos_ - 1 - start);
    return;
  }
  decodedNames_.push_back(std::move(decoded));
  // The view must be taken from the stored string, not from the local one, which was moved from
  // and dies on return.
  t.name = decodedNames_.back();
}

// @name, or @N for a magic pointer.
void Scanner::ScanAt(Token& t) {
  Advance();
  size_t start = pos_;
  if (IsDigit(Peek())) {
    while (IsDigit(Peek())) Advance();
    std::string_view digits = text_.substr(start, pos_ - start);
    // The size test comes first so that DecimalValue() gets a run it can hold. The limit is 30
    // bits, because a ref keeps its low two bits for the tag.
    if (digits.size() > 10 || DecimalValue(digits) > 0x3FFFFFFF) Fail(t.line, t.col, "magic pointer number too large");
    t.kind = Tok::kMagic;
    t.number = static_cast<int64_t>(DecimalValue(digits));
  } else if (IsAlpha(Peek())) {
    while (IsAlpha(Peek()) || IsDigit(Peek())) Advance();
    t.kind = Tok::kName;
    t.name = text_.substr(start, pos_ - start);
  } else {
    Fail(t.line, t.col, "@ needs a name or a magic pointer number");
  }
}

// #hex: a whole Ref.
void Scanner::ScanRawRef(Token& t) {
  Advance();
  size_t start = pos_;
  while (IsHexDigit(Peek())) Advance();
  std::string_view digits = text_.substr(start, pos_ - start);
  // The whole run is taken before it is measured, so nine digits are an error and not a ref
  // followed by another token.
  if (digits.empty() || digits.size() > 8) Fail(t.line, t.col, "# needs 1 to 8 hex digits (a whole Ref)");
  t.kind = Tok::kRawRef;
  t.number = static_cast<int64_t>(HexRunValue(digits));
}

// %N: a number written as the operand itself.
void Scanner::ScanPercent(Token& t) {
  Advance();
  // This also refuses a minus sign, so the operand can't be negative.
  if (!IsDigit(Peek())) Fail(t.line, t.col, "% needs a number");
  Token n;
  n.line = t.line;
  n.col = t.col;
  // Scanned into a token of its own, so its kind can be tested before t is filled; %0x10 gives 16,
  // while %1.5 is refused below.
  ScanNumber(n);
  if (n.kind != Tok::kInt) Fail(t.line, t.col, "% needs a whole number");
  t.kind = Tok::kPercent;
  t.number = n.number;
}

// Integers (decimal, 0x hex), reals, and other runs of letters and digits
// (kWord), which only byte runs accept.
void Scanner::ScanNumber(Token& t) {
  // Callers make sure that a digit, or a minus and a digit, comes next, so the run is never empty.
  // It is taken greedily first and classified afterwards.
  size_t start = pos_;
  if (Peek() == '-') Advance();
  for (;;) {
    char c = Peek();
    if (!IsAlpha(c) && !IsDigit(c) && c != '.') break;
    Advance();
    // The sign of an exponent belongs to the number, unless it is hex.
    if ((c == 'e' || c == 'E') && (Peek() == '+' || Peek() == '-') && IsDigit(Peek(1))) {
      std::string_view sofar = text_.substr(start, pos_ - start);
      // 1e+5 is one token, but 0x1e+5 ends before the plus, since that e is a hex digit.
      if (sofar.find("0x") == std::string_view::npos && sofar.find("0X") == std::string_view::npos) Advance();
    }
  }
  std::string_view s = text_.substr(start, pos_ - start);
  bool negative = s[0] == '-';
  std::string_view body = negative ? s.substr(1) : s;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    std::string_view digits = body.substr(2);
    bool ok = !digits.empty() && digits.size() <= 8;
    for (char d : digits) ok = ok && IsHexDigit(d);
    if (ok) {
      t.kind = Tok::kInt;
      uint64_t v = HexRunValue(digits);
      t.number = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
      return;
    }
    t.kind = Tok::kWord;
    return;
  }
  bool allDigits = true;
  for (char d : body) allDigits = allDigits && IsDigit(d);
  if (allDigits) {
    // Longer runs become words instead of overflowing; a byte run such as 00112233445566 still
    // gets them through the token's text.
    if (body.size() > 12) {
      t.kind = Tok::kWord;
      return;
    }
    t.kind = Tok::kInt;
    int64_t v = static_cast<int64_t>(DecimalValue(body));
    t.number = negative ? -v : v;
    return;
  }
  // A real: digits, optional fraction, optional exponent, with a . or an e.
  size_t i = 0;
  auto digitsAt = [&](size_t& k) {
    size_t from = k;
    while (k < body.size() && IsDigit(body[k])) ++k;
    return k > from;
  };
  bool ok = digitsAt(i);
  bool hasDot = false, hasExp = false;
  if (ok && i < body.size() && body[i] == '.') {
    hasDot = true;
    ++i;
    // The result is ignored because digits after the dot are optional: "1." is a real.
    digitsAt(i);
  }
  if (ok && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    hasExp = true;
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    ok = digitsAt(i);
  }
  // i must have reached the end: 1.5e3 passes, while 1.2.3 stops at the second dot and becomes a
  // word, as does 1e, which lacks exponent digits.
  if (ok && i == body.size() && (hasDot || hasExp)) {
    // strtod needs a terminated string, which a view into the text doesn't give.
    std::string real(s);
    t.kind = Tok::kReal;
    t.real = std::strtod(real.c_str(), nullptr);
    if (!std::isfinite(t.real)) Fail(t.line, t.col, "real " + real + " out of range (write <'Real: ...> for infinities)");
    return;
  }
  t.kind = Tok::kWord;
}

}  // namespace zvr::pkg::assembly

// The package assembler: a scanner and a recursive-descent parser for the
// notation of docs/nspack.md, then a builder that reserves every named object
// first (so that references may point forward and form cycles), fills them in
// text order, and assembles function bodies with automatic literals and
// branch-form selection.
#include "pkgtools/assembler.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include "interp/opcodes.h"
#include "memory/format.h"
#include "pkgtools/code_block.h"
#include "objects/symbol_hash.h"
#include "prims/primitive_table.h"

namespace zvr::pkg {

// The base class is initialized before the members, so its message is composed while file and
// message are still whole; only then are both moved into the fields.
AssemblyError::AssemblyError(std::string file, int line, int column, std::string message)
    : std::runtime_error(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      file_(std::move(file)),
      line_(line),
      column_(column),
      message_(std::move(message)) {}

namespace {

// ---------------------------------------------------------------- scanner

enum class Tok { kEnd, kIdent, kInt, kReal, kWord, kString, kChar, kSymbol, kName, kMagic, kRawRef, kPercent, kPunct };

// Which value field counts depends on kind; the others keep their defaults. A default token is the
// end of the text, which is what Next returns when no characters are left.
struct Token {
  Tok kind = Tok::kEnd;
  int line = 0;
  int col = 0;
  std::string text;       // the source text (byte runs read it)
  int64_t number = 0;     // kInt, kMagic, kPercent; kRawRef as unsigned
  double real = 0;        // kReal
  std::string name;       // kIdent, kSymbol, kName
  std::u16string units;   // kString
  uint16_t ch = 0;        // kChar
  char punct = 0;         // kPunct
};

// These tests are written out for ASCII, so the locale has no effect and a char with a negative
// value is simply none of them.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked IsHexDigit: every other character falls through to the last line
// and gives a meaningless number. 'c' gives 2 + 10 = 12.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Turns the text into a list of tokens in one pass. It keeps a view of the text and a reference to
// the file name, so both must outlive the scanner; the tokens own their strings and may be kept
// longer.
class Scanner {
 public:
  Scanner(std::string_view text, const std::string& file) : text_(text), file_(file) {}

  // The list ends with a kEnd token even for an empty text. The parser relies on this: it needs at
  // least one token and stops moving at the last one.
  std::vector<Token> ScanAll() {
    std::vector<Token> tokens;
    for (;;) {
      Token t = Next();
      bool end = t.kind == Tok::kEnd;
      tokens.push_back(std::move(t));
      if (end) return tokens;
    }
  }

 private:
  [[noreturn]] void Fail(int line, int col, const std::string& message) {
    throw AssemblyError(file_, line, col, message);
  }
  // Past the end this gives a 0 character, which no token test accepts, so lookahead loops stop
  // there without a bounds check. Since the text itself could hold a 0 byte, the real end is
  // tested with AtEnd.
  char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // This is the one place that moves pos_, and so keeps line_ and col_ in step with it. Columns
  // start at 1 and count bytes. It has no end check; callers look with Peek or AtEnd first.
  char Advance() {
    char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    return c;
  }

  // One escape after a backslash in a string or character; returns the unit.
  uint16_t Escape(char close) {
    // The backslash has been taken already, so the column of the escape is one back.
    int line = line_, col = col_ - 1;
    if (AtEnd()) Fail(line, col, "unfinished escape");
    char c = Advance();
    switch (c) {
      // A newline is written into the package as a carriage return, 13, not as the 10 that C uses.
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
          if (!IsHexDigit(Peek())) Fail(line, col, std::string("\\") + c + " needs " + std::to_string(digits) + " hex digits");
          // Each digit shifts the value by four bits: \x41 gives 4, then 4 * 16 + 1 = 65. With at
          // most four digits the result fits 16 bits.
          value = static_cast<uint16_t>(value * 16 + HexValue(Advance()));
        }
        return value;
      }
      default:
        (void)close;
        Fail(line, col, std::string("unknown escape \\") + c);
    }
  }

  // Skips blanks and ; comments, then picks the token by its first character. The position is
  // recorded after the skipping, so errors point at the token itself.
  Token Next() {
    // Skip blanks and comments.
    for (;;) {
      if (AtEnd()) break;
      char c = Peek();
      if (c == ';') {
        while (!AtEnd() && Peek() != '\n') Advance();
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        Advance();
      } else {
        break;
      }
    }
    Token t;
    t.line = line_;
    t.col = col_;
    if (AtEnd()) return t;
    size_t start = pos_;
    char c = Peek();
    // A dash or a dot after the first letter belongs to the word, so package-size and a mnemonic
    // with .long are one token each. Symbol names after ' and definition names after @ stop at
    // both characters.
    if (IsAlpha(c)) {
      while (IsAlpha(Peek()) || IsDigit(Peek()) || Peek() == '-' || Peek() == '.') Advance();
      t.kind = Tok::kIdent;
      t.name = std::string(text_.substr(start, pos_ - start));
    } else if (IsDigit(c) || (c == '-' && IsDigit(Peek(1)))) {
      ScanNumber(t);
    } else if (c == '"') {
      Advance();
      for (;;) {
        if (AtEnd() || Peek() == '\n') Fail(t.line, t.col, "unfinished string");
        char d = Advance();
        if (d == '"') break;
        if (d == '\\') t.units.push_back(Escape('"'));
        else t.units.push_back(static_cast<uint8_t>(d));
      }
      t.kind = Tok::kString;
    } else if (c == '$') {
      Advance();
      if (AtEnd() || Peek() == '\n') Fail(t.line, t.col, "$ needs a character");
      char d = Advance();
      // The character after $ is taken whatever it is, so a dollar sign and a blank make the space
      // character. A backslash starts an escape, as in strings.
      t.ch = d == '\\' ? Escape('$') : static_cast<uint8_t>(d);
      t.kind = Tok::kChar;
    } else if (c == '\'') {
      Advance();
      t.kind = Tok::kSymbol;
      if (Peek() == '|') {
        Advance();
        for (;;) {
          if (AtEnd() || Peek() == '\n') Fail(t.line, t.col, "unfinished symbol name");
          char d = Advance();
          if (d == '|') break;
          if (d == '\\') {
            uint16_t unit = Escape('|');
            if (unit > 0xFF) Fail(t.line, t.col, "a symbol name holds 8-bit characters only");
            // Names are later read as strings that end at the first 0 byte, as in MapNames, so a 0
            // inside would cut the name short.
            if (unit == 0) Fail(t.line, t.col, "a symbol name can't hold a 0 byte");
            t.name.push_back(static_cast<char>(unit));
          } else {
            t.name.push_back(d);
          }
        }
      } else {
        while (IsAlpha(Peek()) || IsDigit(Peek())) t.name.push_back(Advance());
        if (t.name.empty()) Fail(t.line, t.col, "' needs a symbol name (write '|...| for odd names)");
      }
    } else if (c == '@') {
      Advance();
      if (IsDigit(Peek())) {
        while (IsDigit(Peek())) Advance();
        std::string digits(text_.substr(start + 1, pos_ - start - 1));
        // The length is tested first, so that stoull is never given a number it can't hold. The
        // limit is 30 bits because the parser shifts the number left by two to make room for the
        // tag.
        if (digits.size() > 10 || std::stoull(digits) > 0x3FFFFFFF) Fail(t.line, t.col, "magic pointer number too large");
        t.kind = Tok::kMagic;
        t.number = static_cast<int64_t>(std::stoull(digits));
      } else if (IsAlpha(Peek())) {
        while (IsAlpha(Peek()) || IsDigit(Peek())) t.name.push_back(Advance());
        t.kind = Tok::kName;
      } else {
        Fail(t.line, t.col, "@ needs a name or a magic pointer number");
      }
    } else if (c == '#') {
      Advance();
      std::string digits;
      while (IsHexDigit(Peek())) digits.push_back(Advance());
      // Eight digits are 32 bits, the full width of a Ref. The value is kept unsigned in the
      // 64-bit number field, so #FFFFFFFF doesn't turn negative.
      if (digits.empty() || digits.size() > 8) Fail(t.line, t.col, "# needs 1 to 8 hex digits (a whole Ref)");
      t.kind = Tok::kRawRef;
      t.number = static_cast<int64_t>(std::stoull(digits, nullptr, 16));
    } else if (c == '%') {
      Advance();
      // Asking for a digit here keeps a minus sign out, so the number after % is 0 or more. Hex
      // such as %0x10 passes, since ScanNumber reads it.
      if (!IsDigit(Peek())) Fail(t.line, t.col, "% needs a number");
      Token n;
      ScanNumber(n);
      if (n.kind != Tok::kInt) Fail(t.line, t.col, "% needs a whole number");
      t.kind = Tok::kPercent;
      t.number = n.number;
    } else if (std::string_view("[]{}()<>:,=").find(c) != std::string_view::npos) {
      Advance();
      t.kind = Tok::kPunct;
      t.punct = c;
    } else {
      Fail(t.line, t.col, std::string("unexpected character '") + c + "'");
    }
    t.text = std::string(text_.substr(start, pos_ - start));
    return t;
  }

  // Integers (decimal, 0x hex), reals, and other runs of letters and digits
  // (kWord), which only byte runs accept.
  void ScanNumber(Token& t) {
    // The longest run of letters, digits and dots is taken first and classified afterwards. This
    // lets hex bytes such as 0aff arrive as one token, though they are no number.
    size_t start = pos_;
    if (Peek() == '-') Advance();
    for (;;) {
      char c = Peek();
      if (IsAlpha(c) || IsDigit(c) || c == '.') {
        Advance();
        // The sign of an exponent belongs to the run only when a digit follows it, as in 1e-5.
        // After 0x the e is a hex digit, so 0x1e-5 ends at 0x1e and -5 is the next token.
        if ((c == 'e' || c == 'E') && (Peek() == '+' || Peek() == '-') && IsDigit(Peek(1))) {
          std::string sofar(text_.substr(start, pos_ - start));
          if (sofar.find("0x") == std::string::npos && sofar.find("0X") == std::string::npos) Advance();
        }
      } else {
        break;
      }
    }
    std::string s(text_.substr(start, pos_ - start));
    t.text = s;
    bool negative = s[0] == '-';
    std::string body = negative ? s.substr(1) : s;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
      std::string digits = body.substr(2);
      // More than eight hex digits make a kWord instead of an error here; whoever asked for a
      // value or a byte then reports it with a fitting message.
      bool ok = !digits.empty() && digits.size() <= 8;
      for (char d : digits) ok = ok && IsHexDigit(d);
      if (ok) {
        t.kind = Tok::kInt;
        uint64_t v = std::stoull(digits, nullptr, 16);
        // The sign is applied to the whole number, so -0x10 is -16 and not a bit pattern.
        t.number = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
        return;
      }
      t.kind = Tok::kWord;
      return;
    }
    bool allDigits = true;
    for (char d : body) allDigits = allDigits && IsDigit(d);
    if (allDigits) {
      // Twelve digits are far inside what stoll can hold, so it can't throw. A longer run becomes
      // a kWord, which is still good as hex bytes, such as sixteen digits for eight bytes.
      if (body.size() > 12) {
        t.kind = Tok::kWord;
        return;
      }
      t.kind = Tok::kInt;
      t.number = std::stoll(s);
      return;
    }
    // A real: digits, optional fraction, optional exponent, with a . or an e.
    size_t i = 0;
    // Moves k over a run of digits and tells whether there was at least one. Digits are required
    // before the dot and in the exponent, but not after the dot, so 1. is a real and 1e is a
    // kWord.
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
      digitsAt(i);
    }
    if (ok && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      hasExp = true;
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      ok = digitsAt(i);
    }
    // The run must be used up to its last character. 4e4f stops at the f and becomes a kWord,
    // while 4e45 is a real; AppendByteToken reads the text of both, so either works as two bytes.
    if (ok && i == body.size() && (hasDot || hasExp)) {
      t.kind = Tok::kReal;
      t.real = std::strtod(s.c_str(), nullptr);
      // strtod gives infinity for a number too large for a double, and that is refused rather than
      // stored unnoticed.
      if (!std::isfinite(t.real)) Fail(t.line, t.col, "real " + s + " out of range (write <'Real: ...> for infinities)");
      return;
    }
    t.kind = Tok::kWord;
  }

  std::string_view text_;
  const std::string& file_;
  size_t pos_ = 0;
  int line_ = 1;
  int col_ = 1;
};

// ---------------------------------------------------------------- syntax tree

enum class NodeKind {
  kImmediate,  // ref
  kReal,       // real
  kString,     // units
  kSymbol,     // name
  kName,       // name: a reference to a definition
  kArray,      // cls (optional), items
  kFrame,      // names, items
  kMapFrame,   // cls = the map; items; names when written with names
  kBinary,     // cls (optional), bytes
  kFunc,
  kNative,     // items: in, out, code
  kCode,       // body
  kRaw,        // bytes
  kObject,     // items[0] the object; the overrides
};

// Declared ahead because the types refer to each other: an Operand can own a Node, and a Node for
// a function owns the Instrs that hold Operands.
struct Node;
using NodePtr = std::unique_ptr<Node>;

// The parser records only how the operand was written. Whether a kIdent is a label, a local or a
// primitive depends on the opcode, and the builder decides that.
struct Operand {
  enum Kind { kAbsent, kPercent, kIdent, kValue } kind = kAbsent;
  int line = 0;
  int col = 0;
  int64_t number = 0;  // kPercent
  std::string ident;   // kIdent
  NodePtr value;       // kValue
};

// One entry of a body. A label takes no room in the code; it marks the place of the entry after
// it, or the end of the body.
struct Instr {
  enum Kind { kLabel, kOp, kRaw } kind = kOp;
  int line = 0;
  int col = 0;
  std::string text;  // label name or mnemonic as written
  int opcode = 0;
  int simple = -1;   // the simple instruction's B for opcode 0, -1 for "simple N"
  // Set by the .long suffix. It keeps the long form even for an operand that would fit the short
  // one.
  bool forceLong = false;
  Operand operand;
  std::vector<uint8_t> bytes;  // kRaw
};

// One type serves all kinds of syntax, and kind tells which fields are filled. Each child has one
// owner, so the nodes form a tree; sharing and cycles are written with kName nodes, which hold
// just a name until the builder looks it up.
struct Node {
  NodeKind kind = NodeKind::kImmediate;
  int line = 0;
  int col = 0;
  uint32_t ref = kNil;
  double real = 0;
  std::u16string units;
  std::string name;
  NodePtr cls;
  std::vector<NodePtr> items;
  std::vector<std::string> names;
  // Tells frame(map) {} from frame(map) []. Both have no names, but only the first asks for a
  // check against the map.
  bool named = false;
  std::vector<uint8_t> bytes;
  // Functions.
  std::vector<std::string> args;
  // Name and initial value in text order; a null pointer means that none was written, and the
  // local starts as nil.
  std::vector<std::pair<std::string, NodePtr>> locals;
  std::optional<int64_t> numArgs;
  // These take the first places of the literal array in the order written, so that %0, %1 and so
  // on in the body have known meanings.
  std::vector<NodePtr> seedLiterals;
  std::vector<Instr> body;
  // Overrides of object(...).
  std::optional<uint32_t> flags, size, reserved, hash;
  NodePtr overrideClass;
  std::vector<uint8_t> extra;
};

// The parser fills the name, position and value. The builder then gives a definition either an
// index, when its value makes an object, or a resolvedValue, when it is an immediate or another
// name.
struct Definition {
  std::string name;
  int line = 0;
  int col = 0;
  NodePtr value;
  // Filled by the builder.
  int index = -1;
  // Set while Resolve is following this definition, so that reaching it again shows a cycle of
  // names.
  bool resolving = false;
  bool resolved = false;
  Value resolvedValue;
};

// After ParseProgram exactly one of part and root is set. The builder takes pointers into
// definitions, so the vector mustn't change during the build.
struct Program {
  NodePtr part;
  NodePtr root;
  std::vector<Definition> definitions;
  DirectoryOptions directory;
};

// ---------------------------------------------------------------- parser

struct Mnemonic {
  int opcode;
  int simple;  // B of a simple instruction, -1 for none
};

// Built at the first call and shared after that. ParseBody strips .long before it looks a name up,
// so the long forms have no entries here.
const std::map<std::string, Mnemonic>& Mnemonics() {
  static const std::map<std::string, Mnemonic> table = [] {
    std::map<std::string, Mnemonic> m;
    // Opcode 0 is left out: its instructions differ by B and have names of their own, added by the
    // next loop. The word simple reaches the same opcode with B as a number.
    for (int op = 1; op < 32; ++op) m[kOpcodeTable[op].name] = {op, -1};
    for (int b = 0; b < 8; ++b) m[kSimpleNames[b]] = {0, b};
    m["simple"] = {0, -1};
    return m;
  }();
  return table;
}

// A recursive-descent parser that looks at most one token past the current one. The token list
// doesn't change after construction, so the Token references its methods hold stay valid while
// pos_ moves on.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const std::string& file) : tokens_(std::move(tokens)), file_(file) {}

  // Definitions, directives and the part frame may come in any order. A directive given twice
  // keeps the last value, but a second part or root is an error. Names defined twice are left for
  // the builder to find.
  Program ParseProgram() {
    Program program;
    while (Cur().kind != Tok::kEnd) {
      const Token& t = Cur();
      if (t.kind == Tok::kName) {
        Definition d;
        d.name = t.name;
        d.line = t.line;
        d.col = t.col;
        Take();
        ExpectPunct('=');
        d.value = ParseValue();
        program.definitions.push_back(std::move(d));
      } else if (IsWord("part")) {
        if (program.part || program.root) Fail(t, "the package already has a part frame (part or root)");
        Take();
        program.part = ParseValue();
      } else if (IsWord("root")) {
        if (program.part || program.root) Fail(t, "the package already has a part frame (part or root)");
        Take();
        program.root = ParseValue();
      } else if (IsWord("name")) {
        Take();
        program.directory.name = EightBit(Expect(Tok::kString, "a string"));
      } else if (IsWord("signature")) {
        Take();
        program.directory.signature = EightBit(Expect(Tok::kString, "a string"));
      } else if (IsWord("package-size")) {
        Take();
        program.directory.packageSize = Unsigned32();
      } else if (IsWord("directory-size")) {
        Take();
        program.directory.directorySize = Unsigned32();
      } else if (IsWord("file-size")) {
        // Cutting or padding a test package needs no more; the rest would
        // only fill memory and disk with zeros.
        Take();
        // The number's token is kept, since Unsigned32 moves past it and the error should point at
        // the number.
        const Token at = Cur();
        program.directory.fileSize = Unsigned32();
        if (*program.directory.fileSize > kMaxFileSize) Fail(at, "file-size is at most 16777216 (16 MB)");
      } else {
        Fail(t, "expected part, root, a definition @name = ..., or a directive (name, signature, "
                "package-size, directory-size, file-size)");
      }
    }
    if (!program.part && !program.root) Fail(Cur(), "no part frame: write part {...}");
    return program;
  }

 private:
  [[noreturn]] void Fail(const Token& t, const std::string& message) {
    throw AssemblyError(file_, t.line, t.col, message);
  }
  const Token& Cur() const { return tokens_[pos_]; }
  // Clamped to the last token, so looking past the end finds kEnd.
  const Token& Ahead(size_t n) const { return tokens_[std::min(pos_ + n, tokens_.size() - 1)]; }
  // Returns the token it passes, but doesn't move past kEnd. Every loop that takes tokens must
  // therefore stop or fail at kEnd, or it would run forever.
  const Token& Take() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
  bool IsPunct(char c) const { return Cur().kind == Tok::kPunct && Cur().punct == c; }
  bool IsWord(const char* w) const { return Cur().kind == Tok::kIdent && Cur().name == w; }
  std::string Describe(const Token& t) const {
    if (t.kind == Tok::kEnd) return "the end of the file";
    return "'" + t.text + "'";
  }
  void ExpectPunct(char c) {
    if (!IsPunct(c)) Fail(Cur(), std::string("expected '") + c + "', found " + Describe(Cur()));
    Take();
  }
  const Token& Expect(Tok kind, const char* what) {
    if (Cur().kind != kind) Fail(Cur(), std::string("expected ") + what + ", found " + Describe(Cur()));
    return Take();
  }
  std::string EightBit(const Token& t) {
    std::string s;
    for (char16_t u : t.units) {
      if (u > 0xFF) Fail(t, "this string holds 8-bit characters only");
      s.push_back(static_cast<char>(u));
    }
    return s;
  }
  // The token's number has 64 bits, so both negative numbers and those above 0xFFFFFFFF are seen
  // before the cast could wrap them.
  uint32_t Unsigned32() {
    const Token& t = Expect(Tok::kInt, "a number");
    if (t.number < 0 || t.number > 0xFFFFFFFFll) Fail(t, "number out of range 0 to 0xFFFFFFFF");
    return static_cast<uint32_t>(t.number);
  }

  // The position is copied from the token because the tokens are gone from the builder's view, and
  // its errors need a place in the text.
  NodePtr NewNode(NodeKind kind, const Token& at) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->line = at.line;
    n->col = at.col;
    return n;
  }
  NodePtr Immediate(const Token& at, uint32_t ref) {
    NodePtr n = NewNode(NodeKind::kImmediate, at);
    n->ref = ref;
    return n;
  }
  NodePtr SymbolNode(const Token& at, const std::string& name) {
    NodePtr n = NewNode(NodeKind::kSymbol, at);
    n->name = name;
    return n;
  }

  NodePtr IntNode(const Token& t) {
    // The limits are those of a signed 30-bit number, -2^29 to 2^29 - 1. The test must come before
    // the cast to 32 bits, which could turn a number such as 4294967296 into 0.
    if (t.number < -536870912 || t.number > 536870911)
      Fail(t, "integer " + t.text + " out of range -536870912 to 536870911 (use #hex for a raw Ref)");
    return Immediate(t, IntToRef(static_cast<int32_t>(t.number)));
  }

  static constexpr uint32_t kMaxFileSize = 0x1000000;

  // A value nested inside 500 others is refused before the parser's
  // recursion (and the builder's after it) runs out of stack.
  static constexpr int kMaxNesting = 500;

  // Every nested value passes through here, so depth_ counts the values now open: the outermost
  // enters with 0 and the 501st is refused. Code that calls ParseValueHere directly would escape
  // the count.
  NodePtr ParseValue() {
    const Token& t = Cur();
    if (depth_ >= kMaxNesting) Fail(t, "nesting too deep");
    ++depth_;
    NodePtr value = ParseValueHere();
    --depth_;
    return value;
  }

  // The first token alone decides the kind of value. Bare words are reserved for the notation's
  // own forms, which is why symbols need the quote.
  NodePtr ParseValueHere() {
    const Token& t = Cur();
    switch (t.kind) {
      case Tok::kInt: Take(); return IntNode(t);
      case Tok::kReal: {
        Take();
        NodePtr n = NewNode(NodeKind::kReal, t);
        n->real = t.real;
        return n;
      }
      case Tok::kChar: Take(); return Immediate(t, CharToRef(t.ch));
      case Tok::kString: {
        Take();
        NodePtr n = NewNode(NodeKind::kString, t);
        n->units = t.units;
        return n;
      }
      case Tok::kSymbol: Take(); return SymbolNode(t, t.name);
      // The number goes above a two-bit tag of 3: @5 gives 5 * 4 + 3 = 23. The scanner's limit of
      // 0x3FFFFFFF keeps the shift within 32 bits.
      case Tok::kMagic: Take(); return Immediate(t, (static_cast<uint32_t>(t.number) << 2) | 3);
      // The bits are taken as they are, tag included, with no check that they make sense as a Ref.
      case Tok::kRawRef: Take(); return Immediate(t, static_cast<uint32_t>(t.number));
      case Tok::kName: {
        Take();
        NodePtr n = NewNode(NodeKind::kName, t);
        n->name = t.name;
        return n;
      }
      case Tok::kPunct:
        if (t.punct == '[') return ParseArray();
        if (t.punct == '{') return ParseFrame();
        if (t.punct == '<') return ParseBinary();
        break;
      case Tok::kIdent:
        if (t.name == "nil") { Take(); return Immediate(t, kNil); }
        if (t.name == "true") { Take(); return Immediate(t, kTrue); }
        if (t.name == "func") return ParseFunc();
        if (t.name == "native") return ParseNative();
        if (t.name == "code") {
          Take();
          NodePtr n = NewNode(NodeKind::kCode, t);
          n->body = ParseBody();
          return n;
        }
        if (t.name == "frame") return ParseMapFrame();
        if (t.name == "raw") {
          Take();
          NodePtr n = NewNode(NodeKind::kRaw, t);
          ExpectPunct('(');
          n->bytes = ParseBytes(')');
          ExpectPunct(')');
          return n;
        }
        if (t.name == "object") return ParseObject();
        Fail(t, "unknown word '" + t.name + "' where a value belongs (symbols are written 'name)");
      default:
        break;
    }
    Fail(t, "expected a value, found " + Describe(t));
  }

  // [class: a, b] or [a, b]; the class is a bare name or any value before ':'.
  NodePtr ParseArray() {
    NodePtr n = NewNode(NodeKind::kArray, Cur());
    Take();
    bool first = true;
    bool needComma = false;
    while (!IsPunct(']')) {
      if (needComma) {
        ExpectPunct(',');
        // The comma has just been taken, so this accepts one trailing comma, as in [1, 2,].
        if (IsPunct(']')) break;
      }
      NodePtr item;
      // A bare word is a value nowhere else, so one followed by a colon can stand for the symbol
      // of that name: [point: 1] has the class 'point. nil and true are left to ParseValue, so
      // [nil: 1] gets the Ref nil and not a symbol.
      if (first && Cur().kind == Tok::kIdent && Ahead(1).kind == Tok::kPunct && Ahead(1).punct == ':' &&
          Cur().name != "nil" && Cur().name != "true") {
        item = SymbolNode(Cur(), Cur().name);
        Take();
      } else {
        item = ParseValue();
      }
      // A colon after the first value makes that value the class. No comma belongs after it, so
      // needComma stays false; a colon later in the list fails as a missing comma.
      if (first && IsPunct(':')) {
        Take();
        n->cls = std::move(item);
        first = false;
        continue;
      }
      first = false;
      needComma = true;
      n->items.push_back(std::move(item));
    }
    Take();
    return n;
  }

  // Accepts both the bare and the quoted form of a name, so that an odd slot name can be written
  // between bars.
  std::string SlotName() {
    const Token& t = Cur();
    if (t.kind != Tok::kIdent && t.kind != Tok::kSymbol) Fail(t, "expected a slot name, found " + Describe(t));
    Take();
    return t.name;
  }

  // Appends to names and items in step: the value of names[i] is items[i]. Names must differ from
  // each other, and a trailing comma is allowed.
  void ParseSlots(Node& n) {
    ExpectPunct('{');
    std::unordered_set<std::string> seen(n.names.begin(), n.names.end());
    while (!IsPunct('}')) {
      const Token& at = Cur();
      std::string name = SlotName();
      if (!seen.insert(name).second) Fail(at, "duplicate slot name " + name);
      ExpectPunct(':');
      n.names.push_back(name);
      n.items.push_back(ParseValue());
      if (!IsPunct('}')) ExpectPunct(',');
    }
    Take();
  }

  NodePtr ParseFrame() {
    NodePtr n = NewNode(NodeKind::kFrame, Cur());
    ParseSlots(*n);
    return n;
  }

  // frame(map) {a: 1, b: 2} or frame(map) [1, 2]
  NodePtr ParseMapFrame() {
    NodePtr n = NewNode(NodeKind::kMapFrame, Cur());
    Take();
    ExpectPunct('(');
    // The map may be any value, most usefully the name of a map that other frames use too. It can
    // be defined further down, so nothing about it is checked here.
    n->cls = ParseValue();
    ExpectPunct(')');
    if (IsPunct('{')) {
      n->named = true;
      ParseSlots(*n);
    } else if (IsPunct('[')) {
      Take();
      while (!IsPunct(']')) {
        n->items.push_back(ParseValue());
        if (!IsPunct(']')) ExpectPunct(',');
      }
      Take();
    } else {
      Fail(Cur(), "frame(map) needs {name: value, ...} or [value, ...]");
    }
    return n;
  }

  // <class: bytes> or <bytes>
  NodePtr ParseBinary() {
    NodePtr n = NewNode(NodeKind::kBinary, Cur());
    Take();
    // A class is recognised by a colon right after one token, so it must be a bare name or a value
    // of a single token. The test for > keeps an empty binary before a colon, as in [<>: 1], from
    // losing its own closing bracket.
    if (Ahead(1).kind == Tok::kPunct && Ahead(1).punct == ':' && !IsPunct('>')) {
      if (Cur().kind == Tok::kIdent && Cur().name != "nil" && Cur().name != "true") {
        n->cls = SymbolNode(Cur(), Cur().name);
        Take();
      } else {
        n->cls = ParseValue();
      }
      ExpectPunct(':');
    }
    n->bytes = ParseBytes('>');
    ExpectPunct('>');
    return n;
  }

  // Hex bytes up to (not including) the punctuation `close`: pairs of hex
  // digits (runs of pairs too), 0xNN, and "text" as 8-bit characters.
  std::vector<uint8_t> ParseBytes(char close) {
    std::vector<uint8_t> bytes;
    while (!IsPunct(close)) {
      const Token& t = Cur();
      // Take doesn't move past the end, so the end must fail here; this message also names the
      // punctuation that is missing.
      if (t.kind == Tok::kEnd) Fail(t, std::string("expected '") + close + "' to end the bytes");
      AppendByteToken(t, bytes);
      Take();
    }
    return bytes;
  }

  void AppendByteToken(const Token& t, std::vector<uint8_t>& bytes) {
    if (t.kind == Tok::kString) {
      for (char16_t u : t.units) {
        if (u > 0xFF) Fail(t, "a text in bytes holds 8-bit characters only");
        bytes.push_back(static_cast<uint8_t>(u));
      }
      return;
    }
    // The scanner sees hex bytes as different tokens: 12 is an integer, 0a a word, ff an
    // identifier, 4e45 a real. The source text is used for all of them, so their numeric value
    // plays no part.
    if (t.kind == Tok::kInt || t.kind == Tok::kWord || t.kind == Tok::kIdent || t.kind == Tok::kReal) {
      const std::string& s = t.text;
      if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // With 0x the token is one byte, so 0x5 is allowed and 0x100 is not. Text such as 0x1g was
        // scanned as a kWord and fails the same test.
        if (t.kind != Tok::kInt || t.number > 0xFF) Fail(t, "byte " + s + " out of range 0x00 to 0xFF");
        bytes.push_back(static_cast<uint8_t>(t.number));
        return;
      }
      // Without 0x, digits must come in pairs: 0aff gives 0A and FF, while 123 is refused. A minus
      // or a dot isn't a hex digit and fails too.
      bool ok = s.size() % 2 == 0;
      for (char c : s) ok = ok && IsHexDigit(c);
      if (!ok) Fail(t, "expected hex bytes (pairs of hex digits), found '" + s + "'");
      for (size_t i = 0; i < s.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(HexValue(s[i]) * 16 + HexValue(s[i + 1])));
      return;
    }
    Fail(t, "expected hex bytes, found " + Describe(t));
  }

  std::vector<std::string> NameList() {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    ExpectPunct('(');
    while (!IsPunct(')')) {
      const Token& t = Expect(Tok::kIdent, "a name");
      if (!seen.insert(t.name).second) Fail(t, "duplicate name " + t.name);
      names.push_back(t.name);
      if (!IsPunct(')')) ExpectPunct(',');
    }
    Take();
    return names;
  }

  // The clauses after the arguments may come in any order and more than once. Further locals and
  // literals are added to the earlier ones, while a later numargs replaces the one before.
  NodePtr ParseFunc() {
    NodePtr n = NewNode(NodeKind::kFunc, Cur());
    Take();
    n->args = NameList();
    for (;;) {
      if (IsWord("locals")) {
        Take();
        ExpectPunct('(');
        while (!IsPunct(')')) {
          // Duplicate locals aren't looked for here; BuildFunction finds them together with
          // clashes between locals and arguments.
          const Token& t = Expect(Tok::kIdent, "a local name");
          NodePtr init;
          if (IsPunct(':')) {
            Take();
            init = ParseValue();
          }
          n->locals.emplace_back(t.name, std::move(init));
          if (!IsPunct(')')) ExpectPunct(',');
        }
        Take();
      } else if (IsWord("numargs")) {
        Take();
        const Token& t = Expect(Tok::kInt, "a number");
        // When given, this number goes into the CodeBlock in place of the count of arguments, so
        // the two may differ on purpose in a test package.
        n->numArgs = t.number;
      } else if (IsWord("literals")) {
        Take();
        ExpectPunct('(');
        while (!IsPunct(')')) {
          n->seedLiterals.push_back(ParseValue());
          if (!IsPunct(')')) ExpectPunct(',');
        }
        Take();
      } else {
        break;
      }
    }
    n->body = ParseBody();
    return n;
  }

  // The items are stored as in, out, code, in the order of the text. Fill picks them by these
  // positions, so both must change together.
  NodePtr ParseNative() {
    NodePtr n = NewNode(NodeKind::kNative, Cur());
    Take();
    ExpectPunct('(');
    if (!IsWord("in")) Fail(Cur(), "native( needs in: [types...], out: type");
    Take();
    ExpectPunct(':');
    n->items.push_back(ParseValue());
    ExpectPunct(',');
    if (!IsWord("out")) Fail(Cur(), "expected out: type");
    Take();
    ExpectPunct(':');
    n->items.push_back(ParseValue());
    ExpectPunct(')');
    n->items.push_back(ParseValue());
    return n;
  }

  // Collects the overrides first, then the object they apply to. A key given twice keeps the last
  // value, and fields that weren't given stay unset, so the builder can tell them from 0.
  NodePtr ParseObject() {
    NodePtr n = NewNode(NodeKind::kObject, Cur());
    Take();
    ExpectPunct('(');
    while (!IsPunct(')')) {
      const Token& key = Expect(Tok::kIdent, "an override (flags, size, reserved, hash, class, extra)");
      ExpectPunct(':');
      if (key.name == "class") {
        n->overrideClass = ParseValue();
      } else if (key.name == "extra") {
        ExpectPunct('<');
        n->extra = ParseBytes('>');
        ExpectPunct('>');
      } else {
        uint32_t v = Unsigned32();
        if (key.name == "flags") {
          if (v > 0xFF) Fail(key, "flags are 8 bits");
          n->flags = v;
        } else if (key.name == "size") {
          if (v > 0xFFFFFF) Fail(key, "the size field is 24 bits");
          n->size = v;
        } else if (key.name == "reserved") {
          n->reserved = v;
        } else if (key.name == "hash") {
          n->hash = v;
        } else {
          Fail(key, "unknown override " + key.name + " (flags, size, reserved, hash, class, extra)");
        }
      }
      if (!IsPunct(')')) ExpectPunct(',');
    }
    Take();
    const Token& at = Cur();
    NodePtr inner = ParseValue();
    // An immediate has no object to change, and a name stands for an object built elsewhere, which
    // other references share. Only notation that makes a new object can take overrides.
    if (inner->kind == NodeKind::kImmediate || inner->kind == NodeKind::kName || inner->kind == NodeKind::kRaw)
      Fail(at, "object(...) must be followed by the notation of a new object");
    n->items.push_back(std::move(inner));
    return n;
  }

  // { instructions }: one instruction or label per line.
  std::vector<Instr> ParseBody() {
    std::vector<Instr> body;
    ExpectPunct('{');
    int lastLine = -1;
    while (!IsPunct('}')) {
      const Token& t = Cur();
      if (t.kind != Tok::kIdent) Fail(t, "expected an instruction or a label, found " + Describe(t));
      // Line numbers separate instructions, as there is no punctuation for it. Labels don't set
      // lastLine, so any number of them may stand before an instruction on its line.
      if (t.line == lastLine) Fail(t, "one instruction per line");
      Instr in;
      in.line = t.line;
      in.col = t.col;
      in.text = t.name;
      Take();
      if (IsPunct(':')) {
        Take();
        in.kind = Instr::kLabel;
        body.push_back(std::move(in));
        continue;  // an instruction may follow on the same line
      }
      lastLine = t.line;
      // Whether an instruction has an operand is decided by the line alone: a token on the next
      // line begins the next instruction. A closing brace on the same line ends the body instead.
      bool operandFollows = Cur().line == t.line && !IsPunct('}') && Cur().kind != Tok::kEnd;
      if (t.name == "raw") {
        in.kind = Instr::kRaw;
        // Takes every byte token to the end of the line. The bytes enter the code unchanged, so
        // they needn't be valid instructions.
        while (Cur().line == t.line && !IsPunct('}') && Cur().kind != Tok::kEnd) {
          AppendByteToken(Cur(), in.bytes);
          Take();
        }
        if (in.bytes.empty()) Fail(t, "raw needs bytes");
        body.push_back(std::move(in));
        continue;
      }
      std::string base = t.name;
      if (base.size() > 5 && base.compare(base.size() - 5, 5, ".long") == 0) {
        in.forceLong = true;
        base.resize(base.size() - 5);
      }
      auto it = Mnemonics().find(base);
      if (it == Mnemonics().end()) Fail(t, "unknown instruction " + t.name);
      in.opcode = it->second.opcode;
      in.simple = it->second.simple;
      if (operandFollows) {
        const Token& o = Cur();
        in.operand.line = o.line;
        in.operand.col = o.col;
        if (o.kind == Tok::kPercent) {
          in.operand.kind = Operand::kPercent;
          in.operand.number = o.number;
          // A bare word is kept as a name for the builder, except the words that begin a value,
          // which ParseValue must read. A local that is called nil or frame can therefore be
          // reached only by its slot number.
          Take();
        } else if (o.kind == Tok::kIdent && o.name != "nil" && o.name != "true" && o.name != "func" &&
                   o.name != "native" && o.name != "code" && o.name != "frame" && o.name != "raw" &&
                   o.name != "object") {
          in.operand.kind = Operand::kIdent;
          in.operand.ident = o.name;
          Take();
        } else {
          in.operand.kind = Operand::kValue;
          in.operand.value = ParseValue();
        }
      }
      body.push_back(std::move(in));
    }
    Take();
    return body;
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
  const std::string& file_;
};

// ---------------------------------------------------------------- builder

// The literal array of the function being assembled, and its argument and
// local names.
struct FunctionContext {
  // Parallel to keys: entry i of both belongs to literal number i, so the two must grow together.
  std::vector<Value> literals;
  std::vector<std::string> keys;  // sharing keys, "" for never shared
  // Maps a name to its slot number in the argument frame, which is what the instructions for
  // locals carry.
  std::map<std::string, int> locals;
};

// Turns the syntax tree into objects in the PackageBuilder. References are object indexes and not
// pointers, so an object may be referred to as soon as its place is reserved, before it has any
// contents.
class Builder {
 public:
  Builder(PackageBuilder& b, const std::string& file) : b_(b), file_(file) {}

  // The order matters: places for the root and the named objects first, then contents, then names
  // of immediates, then map checks. A reference met while filling can rely on every named object
  // having its index.
  void Build(Program& program) {
    b_.Directory() = program.directory;
    for (auto& d : program.definitions) {
      if (definitions_.count(d.name)) Fail(d.line, d.col, "@" + d.name + " is defined twice");
      definitions_[d.name] = &d;
    }
    // The root is laid out first: the implicit [part], or the object given by root.
    Definition* rootDefinition = nullptr;
    int rootIndex = -1;
    if (program.root) {
      Node& r = *program.root;
      if (r.kind == NodeKind::kName) {
        rootDefinition = Lookup(r);
        // Looks at the definition's own value, so the root can't be named through a second name
        // such as @a = @b.
        if (!MakesObject(*rootDefinition->value)) Fail(r.line, r.col, "the root must be an object");
        rootDefinition->index = b_.Add(Object{});
      } else if (MakesObject(r)) {
        rootIndex = b_.Add(Object{});
      } else {
        Fail(r.line, r.col, "the root must be an object");
      }
    } else {
      rootIndex = b_.Add(Object{});
    }
    // Every named object gets its place next, in text order.
    for (auto& d : program.definitions) {
      if (&d == rootDefinition || !MakesObject(*d.value)) continue;
      d.index = b_.Add(Object{});
      // A symbol that has a definition serves all uses of its name, so 'name refers to the defined
      // object and no second symbol is added. If two definitions write the same symbol, the first
      // is used.
      if (d.value->kind == NodeKind::kSymbol && !symbols_.count(d.value->name)) symbols_[d.value->name] = d.index;
    }
    if (program.root) {
      // An inline root is filled here. A root given by name has its index in its definition and is
      // filled with the others below.
      if (rootIndex >= 0) Fill(rootIndex, *program.root);
    } else {
      // The part must be built before the root is fetched: building adds objects, which may move
      // the storage that Get refers into.
      Value part = BuildValue(*program.part);
      Object root;
      root.flags = kKindArray;
      root.classOrMap = Value::Nil();
      root.slots = {part};
      b_.Get(rootIndex) = std::move(root);
    }
    for (auto& d : program.definitions)
      if (d.index >= 0) Fill(d.index, *d.value);
    // Most names have been resolved on use by now. This pass reaches those that nothing refers to,
    // so that a cycle or an undefined name in them is still reported.
    for (auto& d : program.definitions) Resolve(d);
    // Checked last because a map may be defined after the frame that uses it, and its place is
    // empty until it is filled.
    for (const auto& check : mapChecks_) CheckMap(check);
  }

 private:
  struct MapCheck {
    int line, col;
    Value map;
    std::vector<std::string> names;
  };

  [[noreturn]] void Fail(int line, int col, const std::string& message) {
    throw AssemblyError(file_, line, col, message);
  }

  // Immediates are Refs and need no object, and a name borrows the object of another definition.
  // All other kinds, symbols among them, get a place.
  static bool MakesObject(const Node& n) { return n.kind != NodeKind::kImmediate && n.kind != NodeKind::kName; }

  Definition* Lookup(const Node& n) {
    auto it = definitions_.find(n.name);
    if (it == definitions_.end()) Fail(n.line, n.col, "@" + n.name + " is not defined");
    return it->second;
  }

  // A chain of names (@a = @b, @b = @c, ...) is followed in a loop, so that
  // its length costs no stack.
  Value Resolve(Definition& first) {
    std::vector<Definition*> chain;
    Definition* d = &first;
    Value value;
    for (;;) {
      // An object's index is known before its contents, so a reference back to an object that is
      // being filled ends here. That is how cycles through objects work, while cycles of bare
      // names fail below.
      if (d->index >= 0) {
        value = Value::Object(d->index);
        break;
      }
      if (d->resolved) {
        value = d->resolvedValue;
        break;
      }
      if (d->resolving) Fail(d->line, d->col, "@" + d->name + " is defined in terms of itself");
      d->resolving = true;
      chain.push_back(d);
      // With @a = @b and @b = 5, the first round adds a and moves to b, the second adds b and
      // stops at 5. Only immediates are built here, since definitions that make an object have an
      // index.
      if (d->value->kind != NodeKind::kName) {
        value = BuildValue(*d->value);
        break;
      }
      d = Lookup(*d->value);
    }
    // The result is stored in every link of the chain, so each definition is followed once however
    // often it is used.
    for (Definition* link : chain) {
      link->resolving = false;
      link->resolved = true;
      link->resolvedValue = value;
    }
    return value;
  }

  // Keeps one symbol object for each plainly written name, adding it at first use. A symbol inside
  // object(...) isn't entered here, so its overrides don't reach the other uses of that name.
  int SymbolIndex(const std::string& name) {
    auto it = symbols_.find(name);
    if (it != symbols_.end()) return it->second;
    int index = b_.Add(SymbolObject(name));
    symbols_[name] = index;
    return index;
  }
  Value SymbolValue(const std::string& name) { return Value::Object(SymbolIndex(name)); }

  Value BuildValue(const Node& n) {
    switch (n.kind) {
      case NodeKind::kImmediate: return Value::Ref(n.ref);
      case NodeKind::kName: return Resolve(*Lookup(n));
      case NodeKind::kSymbol: return SymbolValue(n.name);
      default: {
        // The place is reserved before the contents are built, so a parent is added ahead of its
        // children.
        int index = b_.Add(Object{});
        Fill(index, n);
        return Value::Object(index);
      }
    }
  }

  // A map array [nil, 'name...] of class 0.
  int NewMap(const std::vector<std::string>& names) {
    int index = b_.Add(Object{});
    Object map;
    map.flags = kKindArray;
    map.classOrMap = Value::Int(0);
    // Slot 0 is the place of a parent map, and nil means there is none. The names follow from slot
    // 1, so the name of frame slot i stands at i + 1.
    map.slots.push_back(Value::Nil());
    for (const auto& name : names) map.slots.push_back(SymbolValue(name));
    b_.Get(index) = std::move(map);
    return index;
  }

  int SharedMap(int& cache, const std::vector<std::string>& names) {
    // The names count at the first call only, so each cache variable must be used with one fixed
    // list. A negative cache means that the map hasn't been made yet.
    if (cache < 0) cache = NewMap(names);
    return cache;
  }

  // Builds the object that node `n` denotes into the reserved place `index`.
  // Children are built before the object is stored, since adding objects may
  // move the builder's storage.
  void Fill(int index, const Node& n) {
    Object o;
    switch (n.kind) {
      case NodeKind::kReal: {
        o.flags = kKindBinary;
        o.classOrMap = SymbolValue("Real");
        uint64_t bits = std::bit_cast<uint64_t>(n.real);
        // The highest byte goes first whatever the host's byte order: 1.0 has the bits
        // 3FF0000000000000, so the shifts by 56 and 48 store 3F and F0.
        for (int i = 0; i < 8; ++i) o.bytes.push_back(static_cast<uint8_t>(bits >> (56 - 8 * i)));
        break;
      }
      case NodeKind::kString:
        o.flags = kKindBinary;
        o.classOrMap = SymbolValue("String");
        // Each unit is stored high byte first and the string ends with a zero unit: "Hi" becomes
        // 00 48 00 69 00 00.
        for (char16_t u : n.units) {
          o.bytes.push_back(static_cast<uint8_t>(u >> 8));
          o.bytes.push_back(static_cast<uint8_t>(u));
        }
        o.bytes.push_back(0);
        o.bytes.push_back(0);
        break;
      case NodeKind::kSymbol: o = SymbolObject(n.name); break;
      case NodeKind::kArray:
        o.flags = kKindArray;
        o.classOrMap = n.cls ? BuildValue(*n.cls) : Value::Nil();
        for (const auto& item : n.items) o.slots.push_back(BuildValue(*item));
        break;
      case NodeKind::kFrame: {
        o.flags = kKindFrame;
        // Each frame gets a map of its own, even when another has the same names. Sharing one is
        // written with frame(map).
        o.classOrMap = Value::Object(NewMap(n.names));
        for (const auto& item : n.items) o.slots.push_back(BuildValue(*item));
        break;
      }
      case NodeKind::kMapFrame:
        o.flags = kKindFrame;
        o.classOrMap = BuildValue(*n.cls);
        for (const auto& item : n.items) o.slots.push_back(BuildValue(*item));
        // The map's object may not be filled yet, so the comparison is noted for the end of Build.
        // Values written in brackets carry no names and are taken without a check.
        if (n.named) mapChecks_.push_back({n.line, n.col, o.classOrMap, n.names});
        break;
      case NodeKind::kBinary:
        o.flags = kKindBinary;
        o.classOrMap = n.cls ? BuildValue(*n.cls) : Value::Nil();
        o.bytes = n.bytes;
        break;
      case NodeKind::kCode:
        o.flags = kKindBinary;
        o.classOrMap = SymbolValue("instructions");
        // Code outside a function has no literal array or locals, so the null context makes
        // AssembleBody insist on numbers for both.
        o.bytes = AssembleBody(n.body, nullptr);
        break;
      case NodeKind::kRaw:
        o.raw = true;
        o.bytes = n.bytes;
        break;
      case NodeKind::kFunc: o = BuildFunction(n); break;
      case NodeKind::kNative: {
        o.flags = kKindFrame;
        // All native functions share this map. Its names must stand in the order of the slot
        // constants used below, or values would appear under the wrong names.
        o.classOrMap = Value::Object(SharedMap(nativeMap_, {"class", "code", "in", "out"}));
        o.slots.resize(kNativeFunctionSlots);
        o.slots[kNativeClassSlot] = SymbolValue("8086Function");
        o.slots[kNativeCodeSlot] = BuildValue(*n.items[2]);
        o.slots[kNativeInSlot] = BuildValue(*n.items[0]);
        o.slots[kNativeOutSlot] = BuildValue(*n.items[1]);
        break;
      }
      case NodeKind::kObject: {
        const Node& inner = *n.items[0];
        if (inner.kind == NodeKind::kSymbol) b_.Get(index) = SymbolObject(inner.name);
        else Fill(index, inner);
        std::optional<Value> cls;
        // The class is built before the target is fetched, because building it may add objects and
        // leave the reference pointing into old storage.
        if (n.overrideClass) cls = BuildValue(*n.overrideClass);
        Object& target = b_.Get(index);
        if (n.flags) target.flags = static_cast<uint8_t>(*n.flags);
        if (n.size) target.sizeOverride = *n.size;
        if (n.reserved) target.reserved = *n.reserved;
        if (n.hash) {
          if (!target.isSymbol) Fail(n.line, n.col, "hash: applies to symbols only");
          target.hashOverride = *n.hash;
        }
        if (cls) {
          target.classOrMap = *cls;
          // The symbol mark as class leaves the object a symbol; any other class makes it plain
          // data.
          if (target.isSymbol && !(cls->isObject == false && cls->ref == kSymbolClassMark)) {
            // No longer a symbol: keep the hash as data bytes.
            std::string name(target.bytes.begin(), target.bytes.end());
            uint32_t hash = target.hashOverride ? *target.hashOverride : SymbolHash(name.c_str());
            // A symbol's hash is kept apart from its bytes, so it has to be put before the name
            // here, high byte first: 0x12345678 becomes 12 34 56 78. An override of the hash is
            // used if there is one.
            target.bytes.insert(target.bytes.begin(), {static_cast<uint8_t>(hash >> 24), static_cast<uint8_t>(hash >> 16),
                                                       static_cast<uint8_t>(hash >> 8), static_cast<uint8_t>(hash)});
            target.isSymbol = false;
          }
        }
        // Added last, so the extra bytes come after the hash and name of a former symbol. An array
        // with extra bytes can no longer be read as a map by MapNames.
        target.bytes.insert(target.bytes.end(), n.extra.begin(), n.extra.end());
        // The object is already in its place. A break would go on to store the empty o over it.
        return;
      }
      case NodeKind::kImmediate:
      case NodeKind::kName:
        Fail(n.line, n.col, "internal: not an object");
    }
    b_.Get(index) = std::move(o);
  }

  // Two literals with the same key share one entry. The first letter keeps the kinds apart, so the
  // integer and the symbol with the same digits differ. A name has its own key, so @a and the
  // value it stands for take two entries.
  static std::string LiteralKey(const Node& n) {
    switch (n.kind) {
      case NodeKind::kImmediate: return "i" + std::to_string(n.ref);
      case NodeKind::kSymbol: return "y" + n.name;
      case NodeKind::kName: return "n" + n.name;
      // The bits are compared and not the values, so 0.0 and -0.0 remain two literals.
      case NodeKind::kReal: return "r" + std::to_string(std::bit_cast<uint64_t>(n.real));
      case NodeKind::kString: {
        std::string key = "s";
        // The comma after each unit keeps the numbers apart: units 1, 23 give s1,23, and units 12,
        // 3 give s12,3, where plain digits would be equal.
        for (char16_t u : n.units) key += std::to_string(u) + ",";
        return key;
      }
      // Arrays, frames, functions and the rest aren't compared; each one written becomes a literal
      // of its own.
      default: return "";
    }
  }

  // Returns the CodeBlock object and leaves storing it to Fill. Its parts are separate objects:
  // their places are reserved here, and each is stored after the values it needs have been built.
  Object BuildFunction(const Node& n) {
    Value map = Value::Object(SharedMap(codeBlockMap_, CodeBlockSlotNames()));
    int instructions = b_.Add(Object{});
    int literals = b_.Add(Object{});
    FunctionContext context;
    std::vector<std::string> argumentsAndLocals = n.args;
    for (const auto& l : n.locals) argumentsAndLocals.push_back(l.first);
    std::vector<std::string> frameNames = ArgFrameNames(argumentsAndLocals);
    for (size_t i = 0; i < frameNames.size(); ++i) {
      // The names from ArgFrameNames cover the whole frame, so this finds a local that repeats an
      // argument as well as a local given twice.
      if (context.locals.count(frameNames[i])) Fail(n.line, n.col, "duplicate argument or local name " + frameNames[i]);
      context.locals[frameNames[i]] = static_cast<int>(i);
    }
    // Seeds aren't shared among themselves: a repeated one keeps its own place, so the numbers
    // used with %N stay as written. Their keys still let the body reuse them.
    for (const auto& seed : n.seedLiterals) {
      context.keys.push_back(LiteralKey(*seed));
      context.literals.push_back(BuildValue(*seed));
    }
    // Must come before the literal array is stored, since assembling the body adds literals to the
    // context.
    std::vector<uint8_t> code = AssembleBody(n.body, &context);
    Object instr = InstructionsObject(SymbolValue("instructions"), std::move(code));
    b_.Get(instructions) = std::move(instr);
    Object lits = LiteralsObject(SymbolValue("literals"), context.literals);
    b_.Get(literals) = std::move(lits);
    int argFrame = b_.Add(Object{});
    Value argMap = Value::Object(NewMap(frameNames));
    // The fixed slots before the arguments and the arguments themselves start as nil. The locals
    // follow, in the same order as in frameNames, so the slot numbers in the code fit the frame.
    std::vector<Value> values(kArgFrameFirstArgument + n.args.size(), Value::Nil());
    for (const auto& l : n.locals) values.push_back(l.second ? BuildValue(*l.second) : Value::Nil());
    b_.Get(argFrame) = ArgFrameObject(argMap, std::move(values));
    int64_t numArgs = n.numArgs ? *n.numArgs : static_cast<int64_t>(n.args.size());
    return CodeBlockObject(map, SymbolValue("CodeBlock"), Value::Object(instructions), Value::Object(literals),
                           Value::Object(argFrame), static_cast<int32_t>(numArgs));
  }

  // ------------------------------------------------------------ instructions

  [[noreturn]] void FailAt(const Operand& o, const Instr& in, const std::string& message) {
    // An absent operand has no position of its own, so the error points at the instruction.
    if (o.kind == Operand::kAbsent) Fail(in.line, in.col, message);
    Fail(o.line, o.col, message);
  }

  // A plain number operand: %N, or an integer.
  std::optional<int64_t> NumberOf(const Operand& o) {
    // %N and a plain integer mean the same here. Characters, nil and other immediates aren't
    // numbers and give no value.
    if (o.kind == Operand::kPercent) return o.number;
    if (o.kind == Operand::kValue && o.value->kind == NodeKind::kImmediate && IsInt(o.value->ref))
      return RefToInt(o.value->ref);
    return std::nullopt;
  }

  int64_t LiteralIndex(const Instr& in, FunctionContext* context) {
    const Operand& o = in.operand;
    // %N names an entry directly and adds nothing to the array, so it also works in code without a
    // function.
    if (o.kind == Operand::kPercent) return o.number;
    if (o.kind == Operand::kAbsent) FailAt(o, in, in.text + " needs a literal operand");
    if (o.kind == Operand::kIdent)
      FailAt(o, in, in.text + " takes a literal value: write '" + o.ident + " for the symbol");
    if (!context) FailAt(o, in, "a literal operand needs a function's literal array: write %N here");
    std::string key = LiteralKey(*o.value);
    // The first match wins. Pushing 5, 'a and 5 again gives the indexes 0, 1 and 0. An empty key
    // skips the search, so it can't match the empty keys of earlier literals.
    if (!key.empty())
      for (size_t i = 0; i < context->keys.size(); ++i)
        if (context->keys[i] == key) return static_cast<int64_t>(i);
    // A function as literal is built here with its own context, so its literals don't mix with
    // these. The key and the value are added together afterwards, which keeps the two lists
    // parallel.
    Value v = BuildValue(*o.value);
    context->keys.push_back(key);
    context->literals.push_back(v);
    return static_cast<int64_t>(context->literals.size()) - 1;
  }

  // B of an instruction whose operand is not a branch target.
  int64_t OperandValue(const Instr& in, FunctionContext* context) {
    const Operand& o = in.operand;
    if (in.opcode == 0) {
      // A named simple instruction already has its B from the mnemonic table, so an operand would
      // contradict it.
      if (in.simple >= 0) {
        if (o.kind != Operand::kAbsent) FailAt(o, in, in.text + " takes no operand");
        return in.simple;
      }
      if (auto n = NumberOf(o)) return *n;
      FailAt(o, in, "simple needs a number");
    }
    OperandKind kind = kOpcodeTable[in.opcode].operand;
    switch (kind) {
      case OperandKind::kLiteral:
      case OperandKind::kSymbolLiteral: return LiteralIndex(in, context);
      case OperandKind::kConstant: {
        if (o.kind == Operand::kPercent) return o.number;
        if (o.kind != Operand::kValue || o.value->kind != NodeKind::kImmediate)
          FailAt(o, in, "push-constant takes an immediate value (integer, nil, true, character or #ref)");
        uint32_t ref = o.value->ref;
        // These two ranges are the Refs that come back unchanged when 16 bits are sign-extended to
        // 32. 0xFFFFFFFC fits as FFFC, but 0x8000 would return as 0xFFFF8000 and is refused.
        if (ref <= 0x7FFF) return ref;
        if (ref >= 0xFFFF8000u) return ref & 0xFFFF;
        FailAt(o, in, "this value does not fit push-constant's 16 bits; use push");
      }
      case OperandKind::kLocal: {
        if (o.kind == Operand::kIdent) {
          if (!context) FailAt(o, in, "a local name needs a function: write the slot number here");
          auto it = context->locals.find(o.ident);
          if (it == context->locals.end()) FailAt(o, in, "unknown argument or local " + o.ident);
          return it->second;
        }
        if (auto n = NumberOf(o)) return *n;
        FailAt(o, in, in.text + " needs an argument or local name, or a slot number");
      }
      case OperandKind::kPrimitive: {
        if (o.kind == Operand::kIdent) {
          // Gives the position of the name in the table, which is the primitive's number. A number
          // may be written instead, and isn't compared with the table's size.
          for (int i = 0; i < kPrimitiveCount; ++i)
            if (o.ident == kPrimitiveNames[i]) return i;
          FailAt(o, in, "unknown primitive " + o.ident);
        }
        if (auto n = NumberOf(o)) return *n;
        FailAt(o, in, "freq-func needs a primitive name or number");
      }
      case OperandKind::kNone:
      case OperandKind::kInvalid:
        // Without an operand B is 0, but a number is still accepted, so that unusual encodings can
        // be written.
        if (o.kind == Operand::kAbsent) return 0;
        [[fallthrough]];
      default:
        if (auto n = NumberOf(o)) return *n;
        FailAt(o, in, in.text + " needs a number");
    }
  }

  std::vector<uint8_t> AssembleBody(const std::vector<Instr>& body, FunctionContext* context) {
    // An instruction with its B and its place in the code. It points into the body, which must
    // stay unchanged until the code is written.
    struct Item {
      const Instr* in;
      int64_t b = 0;
      bool target = false;  // b comes from a label
      bool isLong = false;
      uint32_t pc = 0;
    };
    std::vector<Item> items;
    std::map<std::string, size_t> labels;  // label -> index of the item that follows it
    for (const Instr& in : body) {
      if (in.kind == Instr::kLabel) {
        if (labels.count(in.text)) Fail(in.line, in.col, "label " + in.text + " is defined twice");
        // A label at the very end gets the index items.size(), which belongs to no item; it stands
        // for the end of the code.
        labels[in.text] = items.size();
        continue;
      }
      Item item{&in};
      if (in.kind == Instr::kOp) {
        bool isTarget = in.opcode != 0 && kOpcodeTable[in.opcode].operand == OperandKind::kTarget;
        if (isTarget && in.operand.kind == Operand::kIdent) {
          item.target = true;
        } else if (isTarget) {
          // A number is taken as a finished code offset. It doesn't move when instructions before
          // the target grow, as a label does.
          auto n = NumberOf(in.operand);
          if (!n) FailAt(in.operand, in, in.text + " needs a label or %N");
          item.b = *n;
        } else {
          item.b = OperandValue(in, context);
        }
        // Label targets have no B yet, and are tested below once the layout gives them one.
        if (!item.target && (item.b < 0 || item.b > 0xFFFF))
          FailAt(in.operand, in, "operand " + std::to_string(item.b) + " out of range 0 to 65535");
      }
      items.push_back(item);
    }
    // Waits until all labels are known, so that branches may go forward. It also ensures that the
    // lookup in the layout loop finds each label and doesn't insert one.
    for (const Item& item : items)
      if (item.target && !labels.count(item.in->operand.ident))
        FailAt(item.in->operand, *item.in, "unknown label " + item.in->operand.ident);
    // Choose the short or the long form: grow until every target fits.
    for (bool changed = true; changed;) {
      changed = false;
      uint32_t pc = 0;
      // Lays out all items with their current forms. The short form holds B from 0 to 6. A label
      // target starts as 0, so each such branch begins short unless .long was written.
      for (Item& item : items) {
        item.pc = pc;
        if (item.in->kind == Instr::kRaw) {
          pc += static_cast<uint32_t>(item.in->bytes.size());
          continue;
        }
        bool isLong = item.isLong || item.in->forceLong || item.b >= 7;
        // An item that has turned long stays long, even if its target would later fit. Each
        // repeated round therefore makes at least one more item long, and the loop must end.
        item.isLong = isLong;
        pc += isLong ? kLongFormLength : kShortFormLength;
      }
      for (Item& item : items) {
        if (!item.target) continue;
        size_t at = labels[item.in->operand.ident];
        // With forms of 1 and 3 bytes, a branch at 0 over six short instructions gets the target
        // 7, turns long, and gets 9 in the next round.
        item.b = at < items.size() ? items[at].pc : pc;
        if (item.b > 0xFFFF) FailAt(item.in->operand, *item.in, "branch target beyond 65535");
        // Another round is needed only if a short branch has outgrown its form. When none has, the
        // offsets and targets come from the same layout and agree.
        if (item.b >= 7 && !item.isLong) changed = true;
      }
    }
    std::vector<uint8_t> code;
    for (const Item& item : items) {
      if (item.in->kind == Instr::kRaw) {
        code.insert(code.end(), item.in->bytes.begin(), item.in->bytes.end());
        continue;
      }
      // The cast loses nothing, as each B was checked against 0xFFFF, numbers when read and label
      // targets in the layout.
      AppendInstruction(code, static_cast<Opcode>(item.in->opcode), static_cast<uint16_t>(item.b), item.isLong);
    }
    return code;
  }

  // ------------------------------------------------------------ map checks

  std::optional<std::vector<std::string>> MapNames(const Value& map, int depth) {
    if (!map.isObject) {
      // A nil parent ends the chain with no names. Any other Ref, such as a magic pointer, has no
      // slots to read here, so the names are unknown.
      if (map.ref == kNil) return std::vector<std::string>{};
      return std::nullopt;
    }
    // Names can make a map its own ancestor; this limit ends the recursion, and CheckMap reports
    // the names as unreadable.
    if (depth > 64) return std::nullopt;
    const Object& o = b_.Get(map.object);
    if (o.raw || (o.flags & kKindMask) != kKindArray || o.slots.empty() || !o.bytes.empty()) return std::nullopt;
    std::vector<Value> slots = o.slots;
    // The parent's names come first: a map [@base, 'c] whose base is [nil, 'a, 'b] gives a, b, c.
    auto names = MapNames(slots[0], depth + 1);
    if (!names) return std::nullopt;
    for (size_t i = 1; i < slots.size(); ++i) {
      if (!slots[i].isObject) return std::nullopt;
      const Object& s = b_.Get(slots[i].object);
      if (!s.isSymbol) return std::nullopt;
      names->push_back(std::string(reinterpret_cast<const char*>(s.bytes.data())));
    }
    return names;
  }

  static std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out.empty() ? "(none)" : out;
  }

  // The names must match in number and order, since the values were stored by position. Names in
  // another order would put values under the wrong slots.
  void CheckMap(const MapCheck& check) {
    auto names = MapNames(check.map, 0);
    if (!names) Fail(check.line, check.col, "frame(map): the map's slot names can't be read; write frame(map) [values]");
    if (*names != check.names)
      Fail(check.line, check.col,
           "frame(map): slot names " + JoinNames(check.names) + " don't match the map's " + JoinNames(*names));
  }

  PackageBuilder& b_;
  const std::string& file_;
  // Points into the Program that Build was given, so it is good only while that program lives.
  std::map<std::string, Definition*> definitions_;
  std::map<std::string, int> symbols_;
  std::vector<MapCheck> mapChecks_;
  int codeBlockMap_ = -1;
  int nativeMap_ = -1;
};

}  // namespace

// The whole text is scanned and then parsed before anything is built, so a syntax error leaves the
// builder untouched. An error found while building can leave it partly filled.
void Assemble(std::string_view text, const std::string& fileName, PackageBuilder& builder) {
  Scanner scanner(text, fileName);
  Parser parser(scanner.ScanAll(), fileName);
  Program program = parser.ParseProgram();
  Builder(builder, fileName).Build(program);
}

// Starts from a fresh builder, so calls share no objects or directory settings. No bytes are
// written until the whole text has been assembled.
std::vector<uint8_t> AssemblePackage(std::string_view text, const std::string& fileName) {
  PackageBuilder builder;
  Assemble(text, fileName, builder);
  return builder.Write();
}

}  // namespace zvr::pkg

// The assembler's parser (see assembler_parser.h). Values nest by recursion,
// bounded by kMaxNesting; function bodies are one instruction per line.
#include "pkgtools/assembler_parser.h"

#include <map>
#include <unordered_set>

#include "interp/opcodes.h"
#include "pkgtools/assembler.h"

namespace zvr::pkg::assembly {

namespace {

// A row of the instruction table. ParseBody copies both numbers into the Instr; they run from 0 to
// 31 and from -1 to 7, so its narrowing casts lose nothing.
struct Mnemonic {
  int opcode;
  int simple;  // B of a simple instruction, -1 for none
};

// Built on the first call and shared by every later one. The std::less<> comparator lets ParseBody
// look up a string_view without making a std::string of it.
const std::map<std::string, Mnemonic, std::less<>>& Mnemonics() {
  static const std::map<std::string, Mnemonic, std::less<>> table = [] {
    std::map<std::string, Mnemonic, std::less<>> m;
    for (int op = 1; op < 32; ++op) m[kOpcodeTable[op].name] = {op, -1};
    // The eight simple names share opcode 0 and differ in B alone.
    for (int b = 0; b < 8; ++b) m[kSimpleNames[b]] = {0, b};
    // The bare word also has opcode 0 but leaves B at -1, which tells it from the eight named
    // forms.
    m["simple"] = {0, -1};
    return m;
  }();
  return table;
}

// 0x1000000 is 16777216, the figure the error message in ParseProgram spells out, so the two must
// change together.
constexpr uint32_t kMaxFileSize = 0x1000000;

// A value nested inside 500 others is refused before the parser's recursion
// (and the builder's after it) runs out of stack.
constexpr int kMaxNesting = 500;

}  // namespace

// No token is read here. current_ and next_ hold nothing useful until ParseProgram or ParseValueAt
// calls StartScanning.
Parser::Parser(Scanner& scanner, const std::string& file) : scanner_(scanner), leafScanner_(scanner), file_(file) {}

// Scanning on to the end first lets a malformed token further on be reported in place of this
// grammar error, which is the order ParseProgram promises.
void Parser::Fail(int line, int col, const std::string& message) {
  scanner_.ScanToEnd();
  throw AssemblyError(file_, line, col, message);
}

void Parser::Fail(const Token& t, const std::string& message) { Fail(t.line, t.col, message); }

// Fills both token slots, so it must follow each Seek of scanner_; otherwise the old position's
// tokens would be parsed first.
void Parser::StartScanning() {
  current_ = scanner_.Next();
  next_ = scanner_.Next();
}

// At the end of the text the end token stays current.
Token Parser::Take() {
  // The scanner stands one token beyond Cur(), so taking a token shifts next_ down and scans one
  // more. A malformed token is therefore met while the token before it is becoming current.
  Token t = std::move(current_);
  current_ = std::move(next_);
  next_ = scanner_.Next();
  return t;
}

std::string Parser::Describe(const Token& t) {
  if (t.kind == Tok::kEnd) return "the end of the file";
  std::string quoted = "'";
  quoted.append(t.text).push_back('\'');
  return quoted;
}

// The token is taken only when it matches, so an error points at the token that was found instead.
void Parser::ExpectPunct(char c) {
  if (!IsPunct(c)) Fail(Cur(), std::string("expected '") + c + "', found " + Describe(Cur()));
  Take();
}

Token Parser::Expect(Tok kind, const char* what) {
  if (Cur().kind != kind) Fail(Cur(), std::string("expected ") + what + ", found " + Describe(Cur()));
  return Take();
}

std::string Parser::EightBit(const Token& t) {
  std::string s;
  for (char16_t u : t.units) {
    // A unit of 0xE9 becomes the single byte 0xE9, while 0x100 is refused rather than cut to 0x00.
    if (u > 0xFF) Fail(t, "this string holds 8-bit characters only");
    s.push_back(static_cast<char>(u));
  }
  return s;
}

uint32_t Parser::Unsigned32() {
  Token t = Expect(Tok::kInt, "a number");
  // The test is made on the wider signed number, before the cast, so -1 is refused and doesn't
  // wrap to 0xFFFFFFFF.
  if (t.number < 0 || t.number > 0xFFFFFFFFll) Fail(t, "number out of range 0 to 0xFFFFFFFF");
  return static_cast<uint32_t>(t.number);
}

// Definitions and directives may come in any order. A directive given twice keeps its last value,
// whereas part and root share a single use between them. Only a normal return clears checking_, so
// ParseValueAt needs a parser whose ParseProgram has succeeded.
Program Parser::ParseProgram() {
  StartScanning();
  checking_ = true;
  Program program;
  while (Cur().kind != Tok::kEnd) {
    if (Cur().kind == Tok::kName) {
      Token t = Take();
      Definition d;
      d.name = t.name;
      d.line = t.line;
      d.col = t.col;
      ExpectPunct('=');
      d.value = ParseTopValue();
      program.definitions.push_back(std::move(d));
    } else if (IsWord("part") || IsWord("root")) {
      if (program.part || program.root) Fail(Cur(), "the package already has a part frame (part or root)");
      // This must be read before Take, which replaces the current token.
      bool isPart = IsWord("part");
      Take();
      (isPart ? program.part : program.root) = ParseTopValue();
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
      // The position is saved before Unsigned32 takes the number, so that the size error points at
      // the number and not at what follows it.
      int line = Cur().line, col = Cur().col;
      program.directory.fileSize = Unsigned32();
      if (*program.directory.fileSize > kMaxFileSize) Fail(line, col, "file-size is at most 16777216 (16 MB)");
    } else {
      Fail(Cur(), "expected part, root, a definition @name = ..., or a directive (name, signature, "
                  "package-size, directory-size, file-size)");
    }
  }
  // This can be decided only at the end, since the part frame may follow any number of
  // definitions. The error is placed at the end of the text.
  if (!program.part && !program.root) Fail(Cur(), "no part frame: write part {...}");
  // From here on Keep stores items, so values read through ParseValueAt get full trees.
  checking_ = false;
  return program;
}

// Seeking discards the place of whatever scanner_ was reading, including an open array. A caller
// in the middle of one uses ParseLeafAt instead.
Node Parser::ParseValueAt(const TextPosition& at) {
  scanner_.Seek(at);
  StartScanning();
  return ParseOpenValue();
}

// Only a '[' that starts the value itself stays open. An array inside a frame or another notation
// is read whole, because those parsers call ParseValue.
Node Parser::ParseOpenValue() {
  if (IsPunct('[')) return Leaf(NodeKind::kOpenArray, Take());
  return ParseValue();
}

// As ParseArray reads an array, without its checks: the text has passed them.
bool Parser::NextArrayItem(OpenArray& array, Node& item) {
  // In [1, 2,] the last comma is taken here and the ']' test below then ends the array, so a
  // trailing comma adds no item.
  if (array.needComma && IsPunct(',')) Take();
  if (IsPunct(']')) {
    Take();
    return false;
  }
  // The same test as in ParseArray, and the two must stay alike, or the second reading would take
  // the text differently from the check. nil and true are left out because they are values: [nil:
  // 1] has the immediate nil as its class.
  if (array.first && Cur().kind == Tok::kIdent && Ahead().kind == Tok::kPunct && Ahead().punct == ':' &&
      !IsWord("nil") && !IsWord("true")) {
    item = Leaf(NodeKind::kSymbol, Cur());
    item.name = Take().name;
  } else {
    item = ParseOpenValue();
  }
  return true;
}

// Call it once the item has been read to its end, nested open arrays included, so that Cur() is
// the token after it. For [a: 1, 2] it takes the ':' after a and returns true with no comma due;
// after 1 it returns false and a comma is due.
bool Parser::EndArrayItem(OpenArray& array) {
  bool isClass = array.first && IsPunct(':');
  if (isClass) Take();
  array.first = false;
  array.needComma = !isClass;
  return isClass;
}

// Reads a single token and leaves current_, next_ and scanner_ untouched, unless it fails.
Node Parser::ParseLeafAt(const TextPosition& at) {
  leafScanner_.Seek(at);
  Token t = leafScanner_.Next();
  if (!IsLeafToken(t)) Fail(t, "internal: not a leaf value");
  return LeafNode(t);
}

// The value is read whole, which checks it; its tree is dropped here and
// made again by ParseValueAt.
TopValue Parser::ParseTopValue() {
  TopValue value;
  // Taken before ParseValue moves on, as ParseValueAt must return to this very token. The kind
  // kept for an array is kArray, though ParseValueAt will give kOpenArray for the same text.
  value.start = Cur().Start();
  value.kind = ParseValue().kind;
  return value;
}

Node Parser::Leaf(NodeKind kind, const Token& at) {
  Node n;
  n.kind = kind;
  n.line = at.line;
  n.col = at.col;
  return n;
}

// Only nodes made here get contents. A kOpenArray node comes from Leaf and has none, so code must
// look at the kind before it follows the pointer.
Node Parser::Composite(NodeKind kind, const Token& at) {
  Node n = Leaf(kind, at);
  n.contents = std::make_unique<Contents>();
  return n;
}

Node Parser::Immediate(const Token& at, uint32_t ref) {
  Node n = Leaf(NodeKind::kImmediate, at);
  n.ref = ref;
  return n;
}

Node Parser::IntNode(const Token& t) {
  // The bounds are -2^29 and 2^29 - 1, a signed number of 30 bits, which leaves two of a Ref's 32
  // bits for the tag.
  if (t.number < -536870912 || t.number > 536870911)
    Fail(t, "integer " + std::string(t.text) + " out of range -536870912 to 536870911 (use #hex for a raw Ref)");
  return Immediate(t, IntToRef(static_cast<int32_t>(t.number)));
}

Node Parser::ParseValue() {
  // depth_ counts the values open around Cur(). Nested notations come back through this method, so
  // the one test bounds their recursion; with 500 values open, the next is refused.
  if (depth_ >= kMaxNesting) Fail(Cur(), "nesting too deep");
  ++depth_;
  Node value = ParseValueHere();
  --depth_;
  return value;
}

// The leaves: an immediate, a symbol, a reference to a definition.
bool Parser::IsLeafToken(const Token& t) {
  // Must agree with LeafNode, whose default case takes whatever else it is given for nil or true.
  // A new kind of leaf belongs in both.
  switch (t.kind) {
    case Tok::kInt:
    case Tok::kChar:
    case Tok::kSymbol:
    case Tok::kName:
    case Tok::kMagic:
    case Tok::kRawRef: return true;
    case Tok::kIdent: return t.name == "nil" || t.name == "true";
    default: return false;
  }
}

Node Parser::LeafNode(const Token& t) {
  switch (t.kind) {
    case Tok::kInt: return IntNode(t);
    case Tok::kChar: return Immediate(t, CharToRef(t.ch));
    case Tok::kSymbol:
    case Tok::kName: {
      Node n = Leaf(t.kind == Tok::kSymbol ? NodeKind::kSymbol : NodeKind::kName, t);
      n.name = t.name;
      return n;
    }
    // The number moves up two bits and the low bits become 3: 5 gives 20 | 3 = 23.
    case Tok::kMagic: return Immediate(t, (static_cast<uint32_t>(t.number) << 2) | 3);
    case Tok::kRawRef: return Immediate(t, static_cast<uint32_t>(t.number));
    default: return Immediate(t, t.name == "nil" ? kNil : kTrue);
  }
}

Node Parser::ParseValueHere() {
  // Leaves go first, so nil and true never reach the words below, where they would be reported as
  // unknown.
  if (IsLeafToken(Cur())) return LeafNode(Take());
  switch (Cur().kind) {
    case Tok::kReal: {
      Token t = Take();
      Node n = Composite(NodeKind::kReal, t);
      n.contents->real = t.real;
      return n;
    }
    case Tok::kString: {
      Token t = Take();
      Node n = Composite(NodeKind::kString, t);
      n.contents->units = std::move(t.units);
      return n;
    }
    case Tok::kPunct:
      if (IsPunct('[')) return ParseArray();
      if (IsPunct('{')) return ParseFrame();
      if (IsPunct('<')) return ParseBinary();
      break;
    case Tok::kIdent:
      if (IsWord("func")) return ParseFunc();
      if (IsWord("native")) return ParseNative();
      if (IsWord("code")) {
        // A bare body is held as a Function with no arguments, locals or literals.
        Node n = Composite(NodeKind::kCode, Take());
        n.contents->function = std::make_unique<Function>();
        n.contents->function->body = ParseBody();
        return n;
      }
      if (IsWord("frame")) return ParseMapFrame();
      if (IsWord("raw")) {
        Node n = Composite(NodeKind::kRaw, Take());
        ExpectPunct('(');
        n.contents->bytes = ParseBytes(')');
        ExpectPunct(')');
        return n;
      }
      if (IsWord("object")) return ParseObject();
      // Fail doesn't return, so this case can't run on into the default.
      Fail(Cur(), "unknown word '" + std::string(Cur().name) + "' where a value belongs (symbols are written 'name)");
    default:
      break;
  }
  Fail(Cur(), "expected a value, found " + Describe(Cur()));
}

// [class: a, b] or [a, b]; the class is a bare name or any value before ':'.
Node Parser::ParseArray() {
  Node n = Composite(NodeKind::kArray, Take());
  bool first = true;
  bool needComma = false;
  while (!IsPunct(']')) {
    if (needComma) {
      ExpectPunct(',');
      // A comma before ']' is allowed and adds no item.
      if (IsPunct(']')) break;
    }
    Node item;
    // The look-ahead is needed because a bare word is no value by itself: ParseValue would refuse
    // the a of [a: 1] as an unknown word.
    if (first && Cur().kind == Tok::kIdent && Ahead().kind == Tok::kPunct && Ahead().punct == ':' && !IsWord("nil") &&
        !IsWord("true")) {
      item = Leaf(NodeKind::kSymbol, Cur());
      item.name = Take().name;
    } else {
      item = ParseValue();
    }
    // Only the first item can be the class. No comma is due after it, so [a:] is an empty array of
    // class a.
    if (first && IsPunct(':')) {
      Take();
      n.contents->cls = std::make_unique<Node>(std::move(item));
      first = false;
      continue;
    }
    first = false;
    needComma = true;
    Keep(n.contents->items, std::move(item));
  }
  Take();
  return n;
}

// names and items grow together, so names[i] belongs to items[i]. A bare and a quoted slot name
// are compared by the same Token::name, so a and 'a count as duplicates. A comma before '}' is
// allowed.
void Parser::ParseSlots(Contents& c) {
  ExpectPunct('{');
  std::unordered_set<std::string_view> seen;  // while checking: the text read again has passed
  while (!IsPunct('}')) {
    int line = Cur().line, col = Cur().col;
    if (Cur().kind != Tok::kIdent && Cur().kind != Tok::kSymbol)
      Fail(Cur(), "expected a slot name, found " + Describe(Cur()));
    std::string_view name = Take().name;
    if (checking_ && !seen.insert(name).second) Fail(line, col, "duplicate slot name " + std::string(name));
    ExpectPunct(':');
    Keep(c.names, name);
    Keep(c.items, ParseValue());
    if (!IsPunct('}')) ExpectPunct(',');
  }
  Take();
}

Node Parser::ParseFrame() {
  // The brace is only looked at for its position, since ParseSlots expects to take it.
  Node n = Composite(NodeKind::kFrame, Cur());
  ParseSlots(*n.contents);
  return n;
}

// frame(map) {a: 1, b: 2} or frame(map) [1, 2]
Node Parser::ParseMapFrame() {
  Node n = Composite(NodeKind::kMapFrame, Take());
  Contents& c = *n.contents;
  ExpectPunct('(');
  // For this kind of node cls holds the map, not a class.
  c.cls = std::make_unique<Node>(ParseValue());
  ExpectPunct(')');
  if (IsPunct('{')) {
    // Tells {} from [], which both leave names and items empty.
    c.named = true;
    ParseSlots(c);
  } else if (IsPunct('[')) {
    Take();
    while (!IsPunct(']')) {
      Keep(c.items, ParseValue());
      if (!IsPunct(']')) ExpectPunct(',');
    }
    Take();
  } else {
    Fail(Cur(), "frame(map) needs {name: value, ...} or [value, ...]");
  }
  return n;
}

// <class: bytes> or <bytes>
Node Parser::ParseBinary() {
  Node n = Composite(NodeKind::kBinary, Take());
  // A ':' right behind the current token marks a class, so the class is a single token. The '>'
  // test is for an empty binary used as an array's class, as in [<>: 1], where the ':' belongs to
  // the array.
  if (Ahead().kind == Tok::kPunct && Ahead().punct == ':' && !IsPunct('>')) {
    if (Cur().kind == Tok::kIdent && !IsWord("nil") && !IsWord("true")) {
      auto cls = std::make_unique<Node>(Leaf(NodeKind::kSymbol, Cur()));
      cls->name = Take().name;
      n.contents->cls = std::move(cls);
    } else {
      n.contents->cls = std::make_unique<Node>(ParseValue());
    }
    ExpectPunct(':');
  }
  n.contents->bytes = ParseBytes('>');
  ExpectPunct('>');
  return n;
}

// Hex bytes up to (not including) the punctuation `close`: pairs of hex
// digits (runs of pairs too), 0xNN, and "text" as 8-bit characters.
std::vector<uint8_t> Parser::ParseBytes(char close) {
  // The closing mark is left for the caller. Bytes are collected even while checking, unlike the
  // items passed to Keep.
  std::vector<uint8_t> bytes;
  while (!IsPunct(close)) {
    if (Cur().kind == Tok::kEnd) Fail(Cur(), std::string("expected '") + close + "' to end the bytes");
    AppendByteToken(Cur(), bytes);
    Take();
  }
  return bytes;
}

// The spelling counts, not the scanned value: 10 is the byte 0x10, not ten. Several token kinds
// are accepted because hex pairs scan differently according to the letters and digits in them.
void Parser::AppendByteToken(const Token& t, std::vector<uint8_t>& bytes) {
  if (t.kind == Tok::kString) {
    for (char16_t u : t.units) {
      if (u > 0xFF) Fail(t, "a text in bytes holds 8-bit characters only");
      bytes.push_back(static_cast<uint8_t>(u));
    }
    return;
  }
  if (t.kind == Tok::kInt || t.kind == Tok::kWord || t.kind == Tok::kIdent || t.kind == Tok::kReal) {
    std::string_view s = t.text;
    // With the prefix one digit is enough, so 0x5 is the byte 05, but the token makes one byte at
    // most: 0x100 is refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      if (t.kind != Tok::kInt || t.number > 0xFF) Fail(t, "byte " + std::string(s) + " out of range 0x00 to 0xFF");
      bytes.push_back(static_cast<uint8_t>(t.number));
      return;
    }
    // An odd count has no clear split into pairs and is refused. 0A1B gives 0 * 16 + 10 = 10 and 1
    // * 16 + 11 = 27.
    bool ok = s.size() % 2 == 0;
    for (char c : s) ok = ok && IsHexDigit(c);
    if (!ok) Fail(t, "expected hex bytes (pairs of hex digits), found '" + std::string(s) + "'");
    for (size_t i = 0; i < s.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(HexValue(s[i]) * 16 + HexValue(s[i + 1])));
    return;
  }
  Fail(t, "expected hex bytes, found " + Describe(t));
}

// A name given twice is refused on every reading, not only while checking. The names are views,
// not copies.
std::vector<std::string_view> Parser::NameList() {
  std::vector<std::string_view> names;
  std::unordered_set<std::string_view> seen;
  ExpectPunct('(');
  while (!IsPunct(')')) {
    Token t = Expect(Tok::kIdent, "a name");
    if (!seen.insert(t.name).second) Fail(t, "duplicate name " + std::string(t.name));
    names.push_back(t.name);
    if (!IsPunct(')')) ExpectPunct(',');
  }
  Take();
  return names;
}

Node Parser::ParseFunc() {
  Node n = Composite(NodeKind::kFunc, Take());
  n.contents->function = std::make_unique<Function>();
  Function& f = *n.contents->function;
  f.args = NameList();
  // The clauses may come in any order and repeat: locals and literals add up, and the last numargs
  // wins. The first other token ends the loop, and ParseBody then insists on '{'.
  for (;;) {
    if (IsWord("locals")) {
      Take();
      ExpectPunct('(');
      while (!IsPunct(')')) {
        Function::Local local;
        local.name = Expect(Tok::kIdent, "a local name").name;
        // Without a ':' init stays null, which keeps a plain local apart from one written with
        // nil.
        if (IsPunct(':')) {
          Take();
          local.init = std::make_unique<Node>(ParseValue());
        }
        f.locals.push_back(std::move(local));
        if (!IsPunct(')')) ExpectPunct(',');
      }
      Take();
    } else if (IsWord("numargs")) {
      Take();
      f.numArgs = Expect(Tok::kInt, "a number").number;
    } else if (IsWord("literals")) {
      Take();
      ExpectPunct('(');
      while (!IsPunct(')')) {
        f.seedLiterals.push_back(ParseValue());
        if (!IsPunct(')')) ExpectPunct(',');
      }
      Take();
    } else {
      break;
    }
  }
  f.body = ParseBody();
  return n;
}

Node Parser::ParseNative() {
  Node n = Composite(NodeKind::kNative, Take());
  // The order is fixed: the in types, the out type, then the value after the parentheses. They are
  // pushed directly, so all three are there even while checking.
  std::vector<Node>& items = n.contents->items;
  ExpectPunct('(');
  if (!IsWord("in")) Fail(Cur(), "native( needs in: [types...], out: type");
  Take();
  ExpectPunct(':');
  items.push_back(ParseValue());
  ExpectPunct(',');
  if (!IsWord("out")) Fail(Cur(), "expected out: type");
  Take();
  ExpectPunct(':');
  items.push_back(ParseValue());
  ExpectPunct(')');
  items.push_back(ParseValue());
  return n;
}

Node Parser::ParseObject() {
  Node n = Composite(NodeKind::kObject, Take());
  n.contents->overrides = std::make_unique<Overrides>();
  Overrides& o = *n.contents->overrides;
  ExpectPunct('(');
  while (!IsPunct(')')) {
    Token key = Expect(Tok::kIdent, "an override (flags, size, reserved, hash, class, extra)");
    ExpectPunct(':');
    if (key.name == "class") {
      o.cls = std::make_unique<Node>(ParseValue());
    } else if (key.name == "extra") {
      ExpectPunct('<');
      o.extra = ParseBytes('>');
      ExpectPunct('>');
    } else {
      // The number is read before the key is looked up, so an unknown key with no number after it
      // is reported for the missing number. A repeated key keeps its last value.
      uint32_t v = Unsigned32();
      if (key.name == "flags") {
        if (v > 0xFF) Fail(key, "flags are 8 bits");
        o.flags = v;
      } else if (key.name == "size") {
        if (v > 0xFFFFFF) Fail(key, "the size field is 24 bits");
        o.size = v;
      } else if (key.name == "reserved") {
        o.reserved = v;
      } else if (key.name == "hash") {
        o.hash = v;
      } else {
        Fail(key, "unknown override " + std::string(key.name) + " (flags, size, reserved, hash, class, extra)");
      }
    }
    if (!IsPunct(')')) ExpectPunct(',');
  }
  Take();
  int line = Cur().line, col = Cur().col;
  Node inner = ParseValue();
  // These three notations make no new object for the overrides to apply to: object(flags: 1) 5 is
  // refused, while a frame or an array in place of the 5 is accepted.
  if (inner.kind == NodeKind::kImmediate || inner.kind == NodeKind::kName || inner.kind == NodeKind::kRaw)
    Fail(line, col, "object(...) must be followed by the notation of a new object");
  n.contents->items.push_back(std::move(inner));
  return n;
}

// { instructions }: one instruction or label per line.
std::vector<Instr> Parser::ParseBody() {
  std::vector<Instr> body;
  ExpectPunct('{');
  int lastLine = -1;
  while (!IsPunct('}')) {
    if (Cur().kind != Tok::kIdent) Fail(Cur(), "expected an instruction or a label, found " + Describe(Cur()));
    if (Cur().line == lastLine) Fail(Cur(), "one instruction per line");
    Token t = Take();
    Instr in;
    in.line = t.line;
    in.col = t.col;
    in.text = t.name;
    // Tested before the mnemonic lookup, so a label may be spelled like an instruction. lastLine
    // isn't set for it, but a label behind an instruction on one line is still refused.
    if (IsPunct(':')) {
      Take();
      in.kind = Instr::kLabel;
      body.push_back(std::move(in));
      continue;  // an instruction may follow on the same line
    }
    lastLine = t.line;
    // Tokens don't mark line ends, so an operand is recognised by its line number. The '}' test
    // lets a body close on the line of its last instruction.
    auto onThisLine = [&] { return Cur().line == t.line && !IsPunct('}') && Cur().kind != Tok::kEnd; };
    if (t.name == "raw") {
      in.kind = Instr::kRaw;
      while (onThisLine()) {
        AppendByteToken(Cur(), in.bytes);
        Take();
      }
      if (in.bytes.empty()) Fail(t, "raw needs bytes");
      body.push_back(std::move(in));
      continue;
    }
    std::string_view base = t.name;
    constexpr std::string_view kLong = ".long";
    // The suffix comes off only when something is left before it. The lookup then sees the shorter
    // name, while errors and in.text keep the full one.
    if (base.size() > kLong.size() && base.substr(base.size() - kLong.size()) == kLong) {
      in.forceLong = true;
      base.remove_suffix(kLong.size());
    }
    auto it = Mnemonics().find(base);
    if (it == Mnemonics().end()) Fail(t, "unknown instruction " + std::string(t.name));
    in.opcode = static_cast<uint8_t>(it->second.opcode);
    in.simple = static_cast<int8_t>(it->second.simple);
    if (onThisLine()) {
      Operand& operand = in.operand;
      operand.line = Cur().line;
      operand.col = Cur().col;
      // The words excluded below are those that ParseValueHere or IsLeafToken accept as the start
      // of a value; a new one must be added here too, or it would be taken for a name.
      if (Cur().kind == Tok::kPercent) {
        operand.kind = Operand::kPercent;
        operand.number = Take().number;
      } else if (Cur().kind == Tok::kIdent && !IsWord("nil") && !IsWord("true") && !IsWord("func") &&
                 !IsWord("native") && !IsWord("code") && !IsWord("frame") && !IsWord("raw") && !IsWord("object")) {
        operand.kind = Operand::kIdent;
        // The name is stored as written, and nothing here checks that it exists.
        operand.ident = Take().name;
      } else {
        operand.kind = Operand::kValue;
        operand.value = std::make_unique<Node>(ParseValue());
      }
    }
    // A second operand on the same line isn't looked for here. It meets the head of the loop,
    // where a word fails as a second instruction and anything else as no instruction at all.
    body.push_back(std::move(in));
  }
  Take();
  return body;
}

}  // namespace zvr::pkg::assembly

// The assembler's parser: a recursive descent over the scanner's tokens,
// with one token of look-ahead, into the syntax tree of assembler_tree.h.
#pragma once

#include <string>
#include <vector>

#include "pkgtools/assembler_scanner.h"
#include "pkgtools/assembler_tree.h"

namespace zvr::pkg::assembly {

class Parser {
 public:
  // `scanner` and `file` (the name in error messages) must outlive the parser.
  Parser(Scanner& scanner, const std::string& file);

  // Reads the whole text: its directives and definitions, and where the part
  // frame or the root is (see TopValue). Throws AssemblyError at the first
  // error, as if the text were scanned whole before it is parsed: the first
  // malformed token anywhere, else the first error of grammar.
  Program ParseProgram();

  // For the builder, the value that starts at `at`, a TopValue's start that
  // ParseProgram has read without error. An array comes back open (kind
  // kOpenArray, read up to its '['), and so do the arrays among an open
  // array's items, so that the builder takes a big array item by item.
  Node ParseValueAt(const TextPosition& at);

  // Where the builder is in an open array.
  struct OpenArray {
    bool first = true;
    bool needComma = false;
  };
  // The next item of the open array `array` into `item`, or false at the
  // array's end, which is taken. Once the item is built, EndArrayItem tells
  // whether it was the array's class.
  bool NextArrayItem(OpenArray& array, Node& item);
  bool EndArrayItem(OpenArray& array);

  // The leaf value (an immediate, a symbol or a name) that starts at `at`,
  // read with a scanner of its own, so that an open array stays where it is.
  Node ParseLeafAt(const TextPosition& at);

 private:
  [[noreturn]] void Fail(int line, int col, const std::string& message);
  [[noreturn]] void Fail(const Token& t, const std::string& message);
  void StartScanning();
  const Token& Cur() const { return current_; }
  const Token& Ahead() const { return next_; }
  Token Take();
  bool IsPunct(char c) const { return Cur().kind == Tok::kPunct && Cur().punct == c; }
  bool IsWord(std::string_view w) const { return Cur().kind == Tok::kIdent && Cur().name == w; }
  static std::string Describe(const Token& t);
  void ExpectPunct(char c);
  Token Expect(Tok kind, const char* what);
  std::string EightBit(const Token& t);
  uint32_t Unsigned32();

  // An item of an array or frame, kept in the tree unless the text is only
  // being checked.
  template <typename Item>
  void Keep(std::vector<Item>& items, Item item) {
    if (!checking_) items.push_back(std::move(item));
  }

  static Node Leaf(NodeKind kind, const Token& at);
  static Node Composite(NodeKind kind, const Token& at);
  static Node Immediate(const Token& at, uint32_t ref);
  Node IntNode(const Token& t);
  static bool IsLeafToken(const Token& t);
  Node LeafNode(const Token& t);
  Node ParseOpenValue();

  TopValue ParseTopValue();
  Node ParseValue();
  Node ParseValueHere();
  Node ParseArray();
  void ParseSlots(Contents& c);
  Node ParseFrame();
  Node ParseMapFrame();
  Node ParseBinary();
  std::vector<uint8_t> ParseBytes(char close);
  void AppendByteToken(const Token& t, std::vector<uint8_t>& bytes);
  std::vector<std::string_view> NameList();
  Node ParseFunc();
  Node ParseNative();
  Node ParseObject();
  std::vector<Instr> ParseBody();

  Scanner& scanner_;
  Scanner leafScanner_;  // for ParseLeafAt
  const std::string& file_;
  Token current_;
  Token next_;
  int depth_ = 0;
  // While ParseProgram checks the text, the items of arrays and frames are
  // read and dropped, so that a big value costs no more than its deepest
  // path; ParseValueAt makes the tree.
  bool checking_ = false;
};

}  // namespace zvr::pkg::assembly

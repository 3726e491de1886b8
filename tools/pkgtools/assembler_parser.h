// The assembler's parser: a recursive descent over the scanner's tokens,
// with one token of look-ahead, into the syntax tree of assembler_tree.h.
#pragma once

#include <string>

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

  // The value that starts at `at`, a TopValue's start that ParseProgram
  // has read without error.
  Node ParseValueAt(const TextPosition& at);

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

  static Node Leaf(NodeKind kind, const Token& at);
  static Node Composite(NodeKind kind, const Token& at);
  static Node Immediate(const Token& at, uint32_t ref);
  Node IntNode(const Token& t);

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
  const std::string& file_;
  Token current_;
  Token next_;
  int depth_ = 0;
};

}  // namespace zvr::pkg::assembly

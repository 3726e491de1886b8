// The assembler's syntax tree: what the parser makes of a value and the
// builder turns into objects. A leaf (an immediate, a symbol, a reference to
// a definition) is a small Node; a value that makes any other object keeps
// its parts in a Contents beside it. Names are views into the text (or into
// the scanner's decoded names), which outlive the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "memory/format.h"
#include "pkgtools/assembler_scanner.h"
#include "pkgtools/package_writer.h"

namespace zvr::pkg::assembly {

enum class NodeKind : uint8_t {
  kImmediate,  // ref
  kSymbol,     // name
  kName,       // name: a reference to a definition
  kReal,       // real
  kString,     // units
  kArray,      // cls (optional), items
  kOpenArray,  // no contents: the parser reads its class and items as the builder asks (Parser::NextArrayItem)
  kFrame,      // names, items
  kMapFrame,   // cls = the map; items; names when written with names
  kBinary,     // cls (optional), bytes
  kFunc,       // function
  kNative,     // items: in, out, code
  kCode,       // function (its body only)
  kRaw,        // bytes
  kObject,     // items[0] the object; overrides
};

struct Contents;

struct Node {
  NodeKind kind = NodeKind::kImmediate;
  int line = 0;
  int col = 0;
  uint32_t ref = kNil;                 // kImmediate
  std::string_view name;               // kSymbol, kName
  std::unique_ptr<Contents> contents;  // every other kind
};

using NodePtr = std::unique_ptr<Node>;

struct Operand {
  enum Kind : uint8_t { kAbsent, kPercent, kIdent, kValue } kind = kAbsent;
  int line = 0;
  int col = 0;
  int64_t number = 0;      // kPercent
  std::string_view ident;  // kIdent
  NodePtr value;           // kValue
};

struct Instr {
  enum Kind : uint8_t { kLabel, kOp, kRaw } kind = kOp;
  uint8_t opcode = 0;
  int8_t simple = -1;  // the simple instruction's B for opcode 0, -1 for "simple N"
  bool forceLong = false;
  int line = 0;
  int col = 0;
  std::string_view text;  // label name or mnemonic as written
  Operand operand;
  std::vector<uint8_t> bytes;  // kRaw
};

struct Function {
  std::vector<std::string_view> args;
  struct Local {
    std::string_view name;
    NodePtr init;  // null: nil
  };
  std::vector<Local> locals;
  std::optional<int64_t> numArgs;
  std::vector<Node> seedLiterals;
  std::vector<Instr> body;
};

// The overrides of object(...), for deliberately malformed objects.
struct Overrides {
  std::optional<uint32_t> flags, size, reserved, hash;
  NodePtr cls;
  std::vector<uint8_t> extra;
};

struct Contents {
  double real = 0;
  std::u16string units;
  NodePtr cls;
  std::vector<Node> items;
  std::vector<std::string_view> names;
  bool named = false;
  std::vector<uint8_t> bytes;
  std::unique_ptr<Function> function;
  std::unique_ptr<Overrides> overrides;
};

// A value written at the top of the text: a definition's, the part frame's
// or the root's. Only its kind and where it starts are kept: the builder
// parses it again from `start` when it needs it, so that one value's tree is
// held at a time and a definition takes little more than its name.
struct TopValue {
  TextPosition start;
  NodeKind kind = NodeKind::kImmediate;
};

struct Definition {
  std::string_view name;
  int line = 0;
  int col = 0;
  TopValue value;
  // Filled by the builder: the value, once known (a named object's as soon
  // as its place is reserved).
  Value resolvedValue;
  bool resolving = false;
  bool resolved = false;
};

struct Program {
  std::optional<TopValue> part;
  std::optional<TopValue> root;
  std::vector<Definition> definitions;
  DirectoryOptions directory;
};

}  // namespace zvr::pkg::assembly

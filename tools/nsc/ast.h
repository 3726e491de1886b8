// The syntax tree of nsc: one node type for every construct of the
// language, with the conventions for its fields listed beside each kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nsc/diagnostics.h"

namespace zvr::nsc {

enum class NodeKind {
  kInt,        // intValue
  kReal,       // realValue
  kChar,       // charCode
  kString,     // text
  kSymbol,     // name: a quoted symbol 'name (or a bare name inside a quote)
  kNil,
  kTrue,
  kSelf,
  kQuote,      // kids[0]: the quoted item (literals, kArray, kFrame, kFunc)
  kIdent,      // name: a variable
  kArray,      // name: class symbol ("" for the default), kids: elements
  kFrame,      // names: slot names, kids: slot values
  kUnary,      // op (kNeg, kNot), kids[0]
  kBinary,     // op, kids[0], kids[1]
  kExists,     // kids[0]: a variable or a path
  kSlot,       // kids[0] . name
  kSlotExpr,   // kids[0] . ( kids[1] )
  kIndex,      // kids[0] [ kids[1] ]
  kAssign,     // kids[0] := kids[1]
  kCall,       // name ( kids )
  kCallWith,   // call kids[0] with ( kids[1..] )
  kSend,       // kids[0] (nullptr: self) : name ( kids[1..] ); flag: :?
  kResend,     // inherited : name ( kids ); flag: :?
  kFunc,       // names: parameters, kids[0]: body; name: the global name or ""
  kIf,         // kids: condition, then, [else]
  kWhile,      // kids: condition, body
  kRepeat,     // kids: body, condition
  kLoop,       // kids[0]: body
  kFor,        // name: variable; kids: from, to, [by], body; flag: has by
  kForeach,    // name: value variable, name2: key variable or ""; kids: object, body; flag: collect;
               // intValue: 1 for deeply
  kBreak,      // kids: [value]
  kReturn,     // kids: [value]
  kBlock,      // kids: the expressions in order
  kLocal,      // names; kids: initial values (nullptr where none)
  kConstant,   // names; kids: values
  kGlobalVar,  // name := kids[0], a slot of the global variables frame
};

enum class Op {
  kNone,
  kNeg,
  kNot,
  kAdd,
  kSub,
  kMul,
  kDivide,  // /
  kDiv,     // div
  kMod,
  kShl,
  kShr,
  kConcat,       // &
  kConcatSpace,  // &&
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kAnd,
  kOr,
};

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
  NodeKind kind;
  SourcePos pos;
  Op op = Op::kNone;
  std::string name;
  std::string name2;
  std::vector<std::string> names;
  std::vector<SourcePos> namePos;  // where each of names stands (kLocal, kConstant, kFunc)
  std::vector<NodePtr> kids;
  int64_t intValue = 0;
  double realValue = 0;
  uint16_t charCode = 0;
  std::u16string text;
  bool flag = false;
  int height = 1;  // 1 + the greatest height among the kids

  Node(NodeKind k, SourcePos p) : kind(k), pos(p) {}
  Node* Kid(size_t i) const { return i < kids.size() ? kids[i].get() : nullptr; }
};

inline NodePtr MakeNode(NodeKind kind, SourcePos pos) { return std::make_unique<Node>(kind, pos); }

// Names compare as the machine compares symbols: the letters a to z without
// regard to case, every other byte exactly.
bool SameName(const std::string& a, const std::string& b);
// The spelling that SameName compares: a to z made capitals. Names that are
// the same have the same folded spelling, for sets and maps of names.
std::string FoldedName(const std::string& name);

}  // namespace zvr::nsc

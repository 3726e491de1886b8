// Values known at compile time: the contents of quoted constants and of
// constant declarations, and the folding of operators on them with the
// machine's own arithmetic (30-bit integers that wrap, IEEE doubles).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nsc/ast.h"

namespace zvr::nsc {

inline constexpr int64_t kMinInteger = -536870912;
inline constexpr int64_t kMaxInteger = 536870911;

struct ConstValue {
  enum class Kind { kInt, kReal, kChar, kString, kSymbol, kNil, kTrue, kArray, kFrame, kFunc };
  Kind kind = Kind::kNil;
  int64_t intValue = 0;
  double realValue = 0;
  uint16_t charCode = 0;
  std::u16string text;                // kString
  std::string name;                   // kSymbol; kArray: class symbol
  std::vector<std::string> slotNames;  // kFrame
  std::vector<ConstValue> elements;   // kArray elements, kFrame values
  const Node* func = nullptr;         // kFunc: a plain function of a quote
  // For named constants: the package object made for the value, shared by
  // every copy, so that each use refers to the same object (-1: none yet).
  std::shared_ptr<int> objectCache;

  static ConstValue Int(int64_t v) {
    ConstValue c;
    c.kind = Kind::kInt;
    c.intValue = v;
    return c;
  }
  static ConstValue Real(double v) {
    ConstValue c;
    c.kind = Kind::kReal;
    c.realValue = v;
    return c;
  }
  static ConstValue Nil() { return ConstValue{}; }
  static ConstValue True() {
    ConstValue c;
    c.kind = Kind::kTrue;
    return c;
  }
  static ConstValue Bool(bool b) { return b ? True() : Nil(); }
  bool IsTruthy() const { return kind != Kind::kNil; }
  bool IsScalar() const { return kind != Kind::kArray && kind != Kind::kFrame && kind != Kind::kFunc; }
};

// The integer that the machine's IntToRef keeps of v: the low 30 bits,
// sign-extended.
int64_t WrapInteger(int64_t v);

// Folds op on constant operands as the machine computes it; nullopt when
// the machine would refuse the operands (or calls out, as for strings), so
// that the operation is left to run time.
std::optional<ConstValue> FoldUnary(Op op, const ConstValue& a);
std::optional<ConstValue> FoldBinary(Op op, const ConstValue& a, const ConstValue& b);
// a & b (a && b with space): the string that Stringer makes of the two
// values, for the values whose text it shows plainly (strings, integers,
// characters, nil, true and symbols); nullopt for the others.
std::optional<ConstValue> FoldConcat(const ConstValue& a, const ConstValue& b, bool space);

}  // namespace zvr::nsc

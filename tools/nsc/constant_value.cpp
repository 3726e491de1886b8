// Folding of operators on compile-time values, computed exactly as the
// primitives and built-in functions of the machine compute them.
#include "nsc/constant_value.h"

#include <cstdint>

namespace zvr::nsc {

// Computes operators on constants in the machine's integer range, and returns no value where the
// operation has to be left to run time. WrapInteger keeps the low 30 bits and extends their sign
// by shifting up and back by two, so 536870911 + 1 becomes -536870912. FoldUnary and FoldBinary
// calculate on unsigned 32-bit words, where overflow is well defined, and pass integer results
// through FromWord to reach that range. FoldConcat instead joins the texts that PlainText gives
// for its operands.
int64_t WrapInteger(int64_t v) {
  uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(v)) << 2;
  return static_cast<int64_t>(static_cast<int32_t>(low) >> 2);
}

namespace {

bool IsNumber(const ConstValue& v) {
  return v.kind == ConstValue::Kind::kInt || v.kind == ConstValue::Kind::kReal;
}
double AsReal(const ConstValue& v) {
  return v.kind == ConstValue::Kind::kInt ? static_cast<double>(v.intValue) : v.realValue;
}
uint32_t AsWord(const ConstValue& v) { return static_cast<uint32_t>(static_cast<int32_t>(v.intValue)); }
ConstValue FromWord(uint32_t w) { return ConstValue::Int(WrapInteger(static_cast<int32_t>(w))); }

// The text that Stringer appends for v, when folding may compute it.
std::optional<std::u16string> PlainText(const ConstValue& v) {
  using K = ConstValue::Kind;
  // Widens byte by byte, which is right only for ASCII; that is why a symbol name with a byte of
  // 80 hex or above is refused below.
  auto ascii = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
  switch (v.kind) {
    case K::kString:
      // A string ends at its first 0 unit when it is appended.
      if (v.text.find(u'\0') != std::u16string::npos) return std::nullopt;
      return v.text;
    case K::kInt: return ascii(std::to_string(v.intValue));
    case K::kChar: return std::u16string(1, static_cast<char16_t>(v.charCode));
    case K::kNil: return u"NIL";
    case K::kTrue: return u"TRUE";
    case K::kSymbol:
      for (char c : v.name) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      }
      return ascii(v.name);
    // Kinds not listed, kReal among them, have no text here, so a concatenation with one is not
    // folded.
    default: return std::nullopt;
  }
}

}  // namespace

// Both operands must have a plain text, otherwise nothing is folded. The integer 12 and the symbol
// foo give "12 foo" with space set and "12foo" without.
std::optional<ConstValue> FoldConcat(const ConstValue& a, const ConstValue& b, bool space) {
  std::optional<std::u16string> x = PlainText(a);
  std::optional<std::u16string> y = x ? PlainText(b) : std::nullopt;
  if (!y) return std::nullopt;
  ConstValue c;
  c.kind = ConstValue::Kind::kString;
  c.text = *x + (space ? u" " : u"") + *y;
  return c;
}

std::optional<ConstValue> FoldUnary(Op op, const ConstValue& a) {
  if (op == Op::kNot) return ConstValue::Bool(!a.IsTruthy());
  if (op == Op::kNeg) {
    // Negating the lowest integer wraps: -536870912 gives the word 20000000 hex, which FromWord
    // turns back into -536870912.
    if (a.kind == ConstValue::Kind::kInt) return FromWord(0u - AsWord(a));
    if (a.kind == ConstValue::Kind::kReal) return ConstValue::Real(-a.realValue);
  }
  return std::nullopt;
}

// An empty result means that the operand kinds or values are not folded, not that the expression
// is wrong; callers must keep the operation in that case.
std::optional<ConstValue> FoldBinary(Op op, const ConstValue& a, const ConstValue& b) {
  using K = ConstValue::Kind;
  bool ints = a.kind == K::kInt && b.kind == K::kInt;
  bool numbers = IsNumber(a) && IsNumber(b);
  switch (op) {
    case Op::kAdd:
    case Op::kSub:
    case Op::kMul:
      if (ints) {
        uint32_t x = AsWord(a), y = AsWord(b);
        // The low 30 bits of a word result equal those of the exact one, so dropping the higher
        // bits first does no harm: 32768 * 32768 is 2 to the 30th and folds to 0.
        return FromWord(op == Op::kAdd ? x + y : op == Op::kSub ? x - y : x * y);
      }
      if (numbers) {
        double x = AsReal(a), y = AsReal(b);
        return ConstValue::Real(op == Op::kAdd ? x + y : op == Op::kSub ? x - y : x * y);
      }
      return std::nullopt;
    case Op::kDivide:
      if (ints) {
        if (b.intValue == 0) return std::nullopt;
        // An exact quotient stays an integer and any other becomes a real: 6 / 3 gives 2, while 7
        // / 2 gives 3.5.
        if (a.intValue % b.intValue == 0) return FromWord(static_cast<uint32_t>(a.intValue / b.intValue));
        return ConstValue::Real(static_cast<double>(a.intValue) / static_cast<double>(b.intValue));
      }
      if (numbers) return ConstValue::Real(AsReal(a) / AsReal(b));
      return std::nullopt;
    case Op::kDiv:
    case Op::kMod:
      if (!ints || b.intValue == 0) return std::nullopt;
      // Both round toward zero as in C++, so the remainder takes the sign of a: -7 div 2 is -3 and
      // -7 mod 2 is -1.
      return FromWord(static_cast<uint32_t>(op == Op::kDiv ? a.intValue / b.intValue : a.intValue % b.intValue));
    case Op::kShl:
    case Op::kShr: {
      if (!ints) return std::nullopt;
      uint32_t v = AsWord(a);
      // Only the low 16 bits of the count matter: 65536 shifts by 0, and -1 becomes 65535. Counts
      // of 32 and more are handled apart, because C++ leaves such shifts of a 32-bit word
      // undefined.
      uint32_t n = AsWord(b) & 0xFFFFu;
      if (op == Op::kShl) {
        v = n >= 32 ? 0 : v << n;
      } else {
        bool negative = (v & 0x80000000u) != 0;
        if (n >= 32) {
          v = negative ? 0xFFFFFFFFu : 0;
        } else {
          // Copies the sign bit in at each step, so -8 shifted right by 1 gives -4.
          for (uint32_t k = 0; k < n; ++k) v = (v >> 1) | (negative ? 0x80000000u : 0);
        }
      }
      return FromWord(v);
    }
    case Op::kEq:
    case Op::kNe: {
      // Stays empty for pairs not decided here, such as two strings or a number and a character,
      // so those are not taken for unequal.
      std::optional<bool> equal;
      if (numbers) {
        // A mixed pair is compared as reals, so 1 equals 1.0.
        equal = ints ? a.intValue == b.intValue : AsReal(a) == AsReal(b);
      } else if (a.kind == K::kChar && b.kind == K::kChar) {
        equal = a.charCode == b.charCode;
      } else if ((a.kind == K::kNil || a.kind == K::kTrue) && (b.kind == K::kNil || b.kind == K::kTrue)) {
        equal = a.kind == b.kind;
      } else if (a.kind == K::kSymbol && b.kind == K::kSymbol) {
        equal = SameName(a.name, b.name);
      }
      if (!equal) return std::nullopt;
      return ConstValue::Bool(op == Op::kEq ? *equal : !*equal);
    }
    case Op::kLt:
    case Op::kGt:
    case Op::kLe:
    case Op::kGe: {
      double x, y;
      if (ints) {
        // Integers of the 30-bit range are exact as doubles, so one comparison serves all three
        // operand kinds.
        x = static_cast<double>(a.intValue);
        y = static_cast<double>(b.intValue);
      } else if (numbers) {
        x = AsReal(a);
        y = AsReal(b);
        if (x != x || y != y) return std::nullopt;  // NaN: left to the machine
      } else if (a.kind == K::kChar && b.kind == K::kChar) {
        x = a.charCode;
        y = b.charCode;
      } else {
        return std::nullopt;
      }
      bool r = op == Op::kLt ? x < y : op == Op::kGt ? x > y : op == Op::kLe ? x <= y : x >= y;
      return ConstValue::Bool(r);
    }
    // The result is an operand, not a truth value: a truthy a gives b itself for "and", and a
    // itself for "or".
    case Op::kAnd: return a.IsTruthy() ? b : ConstValue::Nil();
    case Op::kOr: return a.IsTruthy() ? a : b;
    default:
      return std::nullopt;
  }
}

}  // namespace zvr::nsc

// The arithmetic and bit primitives: + - * / div, BAnd, BOr, BNot, and the
// operand checks they share. Integers are worked on as unsigned 32-bit words
// and wrap at 30 bits through IntToRef; reals are IEEE doubles, every
// exception masked, with the x87's default NaN for an invalid operation.
#include <cmath>
#include <cstring>

#include "interp/stacks.h"
#include "objects/arrays.h"
#include "prims/prims.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

// The NaN that an invalid operation (0/0, inf - inf, 0 * inf) yields on the
// x87: sign bit set, quiet, zero payload. The printer shows it as -1.#IND0.
constexpr uint64_t kDefaultNaNBits = 0xFFF8000000000000ull;

// A new real for result, the outcome of an operation on a and b. A NaN made
// from two operands that were not NaNs gets the default NaN's bits on every
// platform; a NaN operand propagates as the arithmetic left it.
Ref RealResult(double result, double a, double b) {
  if (std::isnan(result) && !std::isnan(a) && !std::isnan(b)) std::memcpy(&result, &kDefaultNaNBits, 8);
  return MakeReal(result);
}

enum class Operation { kAdd, kSubtract, kMultiply };

// The body of + - *: both operands integers (the fast path, no allocation)
// or, after promotion, both reals.
Ref Arithmetic(Operation operation) {
  const Ref b = PeekRef(0);
  const Ref a = PeekRef(1);
  if (IsInt(a | b)) {
    gRefTop -= 2;
    // Both tags are 00, so the sum and difference of the Refs are the Refs of
    // the sum and difference; the product needs one operand as a value.
    switch (operation) {
      case Operation::kAdd:
        return a + b;
      case Operation::kSubtract:
        return a - b;
      case Operation::kMultiply:
        return static_cast<uint32_t>(RefToInt(a)) * b;
    }
  }
  // Not two integers: this either stops or leaves two reals.
  EnsureNumberOperands();
  const double y = RealValue(PopRef());
  const double x = RealValue(PopRef());
  return RealArithmetic(operation == Operation::kAdd        ? kPrimitiveFqfnAdd
                        : operation == Operation::kSubtract ? kPrimitiveFqfnSubtract
                                                            : kPrimitiveFqfnMultiply,
                        x, y);
}

}  // namespace

Ref RealArithmetic(uint32_t primitive, double a, double b) {
  switch (primitive) {
    case kPrimitiveFqfnAdd:
      return RealResult(a + b, a, b);
    case kPrimitiveFqfnSubtract:
      return RealResult(a - b, a, b);
    default:
      return RealResult(a * b, a, b);
  }
}

bool EnsureNumberOperands() {
  const Ref upper = PeekRef(0);
  const Ref lower = PeekRef(1);
  const bool upperReal = !IsInt(upper) && IsReal(upper);
  if (!IsInt(upper) && !upperReal) FatalError("EnsureNumberOperands: invalid upper operand");
  const bool lowerReal = !IsInt(lower) && IsReal(lower);
  if (!IsInt(lower) && !lowerReal) FatalError("EnsureNumberOperands: invalid lower operand");
  if (upperReal && lowerReal) return true;
  if (upperReal) {
    // Both operands stay on the Ref stack while the real is made.
    const Ref converted = MakeReal(static_cast<double>(RefToInt(lower)));
    PeekRef(1) = converted;
    return true;
  }
  if (lowerReal) {
    const Ref converted = MakeReal(static_cast<double>(RefToInt(upper)));
    PeekRef(0) = converted;
    return true;
  }
  return false;
}

void EnsureIntegerOperands() {
  if (!IsInt(PeekRef(0)) || !IsInt(PeekRef(1))) FatalError("EnsureIntegerOperands: expected both integer operands");
}

Ref FqfnAdd() { return Arithmetic(Operation::kAdd); }
Ref FqfnSubtract() { return Arithmetic(Operation::kSubtract); }
Ref FqfnMultiply() { return Arithmetic(Operation::kMultiply); }

Ref FqfnDivide() {
  if (EnsureNumberOperands()) {
    // No test of the divisor: x / 0.0 is an infinity or a NaN.
    const double y = RealValue(PopRef());
    const double x = RealValue(PopRef());
    return RealResult(x / y, x, y);
  }
  const int32_t b = RefToInt(PopRef());
  const int32_t a = RefToInt(PopRef());
  if (b == 0) FatalError("FqfnDivide: integer division by zero");
  // Both are 30-bit values, so the int32 quotient cannot overflow.
  const int32_t quotient = a / b;
  if (a % b == 0) return IntToRef(quotient);
  return MakeReal(static_cast<double>(a) / static_cast<double>(b));
}

Ref FqfnDiv() {
  EnsureIntegerOperands();
  const int32_t b = RefToInt(PopRef());
  const int32_t a = RefToInt(PopRef());
  if (b == 0) FatalError("FqfnDiv: division by zero");
  // Truncated toward zero; -536870912 div -1 wraps back to -536870912.
  return IntToRef(a / b);
}

Ref FqfnBitAnd() {
  EnsureIntegerOperands();
  const Ref b = PopRef();
  return PopRef() & b;
}

Ref FqfnBitOr() {
  EnsureIntegerOperands();
  const Ref b = PopRef();
  return PopRef() | b;
}

Ref FqfnBitNot() {
  const Ref a = PopRef();
  if (!IsInt(a)) FatalError("FqfnBitNot: expected an integer");
  // Every bit but the two tag bits inverted: the Ref of -a - 1.
  return ~a & ~3u;
}

}  // namespace zvr

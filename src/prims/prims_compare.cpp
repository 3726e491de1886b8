// Equality and ordering: = <> not < > <= >=. Equality never fails; the
// orderings take two numbers, two characters or two strings, and hand two
// strings to the package's _StrLessThan or _StrGreaterThan. Comparisons with
// a NaN follow IEEE 754: every ordering and = are nil, <> is true, except
// that a value is always equal to itself by identity.
#include "interp/call.h"
#include "interp/stacks.h"
#include "objects/symbols.h"
#include "prims/prims.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

inline Ref Boolean(bool value) { return value ? kTrue : kNil; }

WellKnownSymbol strLessThanSymbol("_StrLessThan");
WellKnownSymbol strGreaterThanSymbol("_StrGreaterThan");

// Sets up the call of the package's string comparison on the two operands,
// which stay on the Ref stack as its arguments.
Ref CallStringComparison(bool greater) {
  PushRef(greater ? strGreaterThanSymbol.Get() : strLessThanSymbol.Get());
  PushFunction(kCallGlobal, 2);
  return kNoResult;
}

// <= (greater false) and >= (greater true): the strict comparison, then
// equality when it answered nil. Two strings are equal only when they are
// one object, so for them the answer is true for the same Ref and otherwise
// the strict comparison's call.
Ref OrEqual(bool greater) {
  const Ref b = PeekRef(0);
  const Ref a = PeekRef(1);
  // The comparison works on copies of both operands; the room for them is
  // claimed first, so a full Ref stack stops here whatever the operands.
  if (gRefTop > kRefStackSize - 3) RefStackOverflow();
  if (IsInt(a | b)) {
    gRefTop -= 2;
    const int32_t x = RefToInt(a);
    const int32_t y = RefToInt(b);
    return Boolean(greater ? x >= y : x <= y);
  }
  if (IsString(b) && IsString(a)) {
    if (a == b) {
      gRefTop -= 2;
      return kTrue;
    }
    return CallStringComparison(greater);
  }
  PushRef(a);
  PushRef(b);
  if (Comparison(greater) == kTrue) {
    gRefTop -= 2;
    return kTrue;
  }
  return FqfnEquals();
}

}  // namespace

Ref FqfnEquals() {
  const Ref b = PeekRef(0);
  const Ref a = PeekRef(1);
  if (a == b) {
    gRefTop -= 2;
    return kTrue;
  }
  if (IsNumber(a) && IsNumber(b)) {
    // Two different integers are not equal; an integer and a real compare
    // as reals.
    if (EnsureNumberOperands()) {
      const double y = RealValue(PopRef());
      const double x = RealValue(PopRef());
      return Boolean(x == y);
    }
    gRefTop -= 2;
    return kNil;
  }
  gRefTop -= 2;
  if (IsSymbol(a) && IsSymbol(b)) return Boolean(SymbolsEqual(a, b));
  return kNil;
}

Ref FqfnNot() { return Boolean(PopRef() == kNil); }

Ref FqfnNotEquals() { return Boolean(FqfnEquals() == kNil); }

Ref Comparison(bool greater) {
  const Ref b = PeekRef(0);
  const Ref a = PeekRef(1);
  if (IsNumber(b) && IsNumber(a)) {
    if (EnsureNumberOperands()) {
      const double y = RealValue(PopRef());
      const double x = RealValue(PopRef());
      return Boolean(greater ? x > y : x < y);
    }
    gRefTop -= 2;
    const int32_t x = RefToInt(a);
    const int32_t y = RefToInt(b);
    return Boolean(greater ? x > y : x < y);
  }
  if (IsChar(a) && IsChar(b)) {
    gRefTop -= 2;
    const uint16_t x = RefToChar(a);
    const uint16_t y = RefToChar(b);
    return Boolean(greater ? x > y : x < y);
  }
  if (IsString(a) && IsString(b)) return CallStringComparison(greater);
  FatalError("Comparison: invalid operands");
}

Ref FqfnLessThan() { return Comparison(false); }
Ref FqfnGreaterThan() { return Comparison(true); }
Ref FqfnLessOrEqual() { return OrEqual(false); }
Ref FqfnGreaterOrEqual() { return OrEqual(true); }

}  // namespace zvr

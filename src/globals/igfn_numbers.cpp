// The built-in functions on integers, reals and characters: the shifts,
// BNot, mod, negate, Floor, Real, Chr and Ord. Integers are computed on as
// 32-bit unsigned words and wrap to 30 bits through IntToRef.
#include <cmath>
#include <cstdint>

#include "globals/builtin_table.h"
#include "globals/igfn.h"
#include "interp/stacks.h"
#include "objects/arrays.h"
#include "prims/prims.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

// The shift count: the low 16 bits of the integer, unsigned (-1 counts as
// 65535, 65536 as 0).
uint32_t ShiftCount(Ref count) { return static_cast<uint32_t>(RefToInt(count)) & 0xFFFFu; }

}  // namespace

// Bits leaving at the top are lost; 32 or more steps leave 0.
Ref IgfnShl() {
  const Ref a = gScratch[0];
  const Ref b = gScratch[1];
  if (!IsInt(a) || !IsInt(b)) FatalError("IgfnShl: << only takes integers");
  const uint32_t value = static_cast<uint32_t>(RefToInt(a));
  const uint32_t count = ShiftCount(b);
  const uint32_t result = count >= 32 ? 0u : value << count;
  return IntToRef(static_cast<int32_t>(result));
}

// Each step copies the sign bit into the top bit; 32 or more steps leave 0
// or -1 by the sign.
Ref IgfnShr() {
  const Ref a = gScratch[0];
  const Ref b = gScratch[1];
  if (!IsInt(a) || !IsInt(b)) FatalError("IgfnShr: >> only takes integers");
  const uint32_t value = static_cast<uint32_t>(RefToInt(a));
  const uint32_t count = ShiftCount(b);
  const uint32_t sign = (value & 0x80000000u) ? 0xFFFFFFFFu : 0u;
  uint32_t result;
  if (count >= 32) {
    result = sign;
  } else {
    result = (value >> count) | (count == 0 ? 0u : sign << (32 - count));
  }
  return IntToRef(static_cast<int32_t>(result));
}

// The bit-not primitive does the work and the check.
Ref IgfnBNot() {
  PushRef(gScratch[0]);
  return FqfnBitNot();
}

// The remainder takes the sign of the dividend. Both values are 30-bit, so
// the one overflowing 32-bit division (the most negative value by -1)
// cannot occur.
Ref IgfnMod() {
  const Ref a = gScratch[0];
  const Ref b = gScratch[1];
  if (!IsInt(a) || !IsInt(b)) FatalError("IgfnMod: mod only takes integers");
  const int32_t divisor = RefToInt(b);
  if (divisor == 0) FatalError("IgfnMod: division by zero");
  return IntToRef(RefToInt(a) % divisor);
}

// Integers negate over 32 bits, so -536870912 comes back unchanged; a real
// gets a new real with its sign bit flipped.
Ref IgfnNegate() {
  const Ref a = gScratch[0];
  if (IsInt(a)) return IntToRef(static_cast<int32_t>(0u - static_cast<uint32_t>(RefToInt(a))));
  if (IsReal(a)) return MakeReal(-RealValue(a));
  FatalError("IgfnNegate: expected real or integer");
}

// The floor goes through a signed 32-bit integer. An infinity, a NaN or a
// floor outside -2^31 .. 2^31-1 gives what the x87's conversion gives, the
// integer-indefinite value 0x80000000, whose low 30 bits make the integer 0.
Ref IgfnFloor() {
  const Ref a = gScratch[0];
  if (IsInt(a)) return a;
  if (!IsReal(a)) FatalError("IgfnFloor: parameter must be real or integer");
  const double floored = std::floor(RealValue(a));
  int32_t value = INT32_MIN;
  if (floored >= -2147483648.0 && floored < 2147483648.0) value = static_cast<int32_t>(floored);
  return IntToRef(value);
}

Ref IgfnReal() {
  const Ref a = gScratch[0];
  if (!IsInt(a)) FatalError("IgfnReal: parameter must be integer");
  return MakeReal(static_cast<double>(RefToInt(a)));
}

// The code is the value modulo 65536.
Ref IgfnChr() {
  const Ref a = gScratch[0];
  if (!IsInt(a)) FatalError("IgfnChr: expected an integer");
  return CharToRef(static_cast<uint16_t>(static_cast<uint32_t>(RefToInt(a)) & 0xFFFFu));
}

Ref IgfnOrd() {
  const Ref a = gScratch[0];
  if (!IsChar(a)) FatalError("IgfnOrd: expected a character");
  return IntToRef(RefToChar(a));
}

}  // namespace zvr

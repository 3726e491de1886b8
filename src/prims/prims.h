// The freq-func primitives: CallFqfn dispatches on the primitive number (the
// table is in primitive_table.h); each primitive takes its operands from the
// Ref stack, the first operand deepest, removes exactly those operands, and
// returns a Ref or kNoResult (it has set up a call whose result arrives later).
#pragma once

#include <cstdint>

#include "memory/ref.h"
#include "prims/primitive_table.h"

namespace zvr {

// Runs primitive number and pushes its result unless it is kNoResult. Stops
// with "CallFqfn: invalid primitive function index" for 25 and above.
void CallFqfn(uint16_t number);

// Every primitive of the table, by its table name.
#define ZVR_DECLARE_PRIMITIVE(number, routine, operands, name) Ref routine();
ZVR_PRIMITIVES(ZVR_DECLARE_PRIMITIVE)
#undef ZVR_DECLARE_PRIMITIVE

// aref (set false) and set-aref (set true); also used by path expressions.
Ref Aref(bool set);

// The operand checks of the arithmetic primitives. EnsureNumberOperands
// returns true when both top entries are now reals (an integer beside a real
// is replaced in its own entry by a new real: may allocate), false when both
// are integers. Neither removes anything.
bool EnsureNumberOperands();
void EnsureIntegerOperands();

// The real result of + - * (primitive FqfnAdd, FqfnSubtract or FqfnMultiply)
// on two values, made by MakeReal once both operands are off the Ref stack.
// An invalid operation gives the default NaN. May allocate.
Ref RealArithmetic(uint32_t primitive, double a, double b);

// The shared body of < (greater false) and > (greater true). For two strings
// it sets up the call of _StrLessThan or _StrGreaterThan and returns kNoResult.
Ref Comparison(bool greater);

}  // namespace zvr

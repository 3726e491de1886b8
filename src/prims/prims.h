// The freq-func primitives: CallFqfn dispatches on the primitive number (the
// table is in primitive_table.h); each primitive takes its operands from the
// Ref stack and returns a Ref or kNoResult.
#pragma once

#include <cstdint>

#include "memory/ref.h"
#include "prims/primitive_table.h"

namespace zvr {

void CallFqfn(uint16_t number);

// aref (set false) and set-aref (set true); also used by path expressions.
Ref Aref(bool set);
// Used by the built-in function BNot.
Ref FqfnBitNot();
// Also the body of Print's equality tests and others.
Ref FqfnEquals();

}  // namespace zvr

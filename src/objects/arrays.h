// Element access to arrays and frames by position, reals, and the conversion
// of strings to 8-bit text.
#pragma once

#include <cstdint>

#include "memory/ref.h"

namespace zvr {

// No check of kind or bounds: callers check.
Ref GetArrayElement(Ref ref, uint32_t index);
// Stops with "SetArrayElement: read-only" on a read-only object.
void SetArrayElement(Ref ref, uint32_t index, Ref value);

// A new heap real. May run the collector.
Ref MakeReal(double value);

// count low bytes of the string's first units, then a 0 byte.
void StringToText(Ref string, char* destination, uint32_t count);

}  // namespace zvr

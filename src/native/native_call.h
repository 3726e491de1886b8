// Calls of 8086Function objects: argument conversion by declared native
// types, the far call into the emulated 8086, and the conversion of DX:AX back
// into a Ref.
#pragma once

#include <cstdint>

#include "memory/ref.h"

namespace zvr {

// Takes the count arguments off the Ref stack and returns the result.
Ref DOSCall8086Function(Ref function, uint16_t count);

}  // namespace zvr

// What the primitive files share among themselves and nobody else needs.
#pragma once

#include "memory/gc.h"
#include "memory/ref.h"

namespace zvr {

// Called after a store into a heap binary object (a string's unit, a class
// word): such a store can make or unmake a symbol, so what the interning
// cache remembers of the heap may no longer hold.
inline void ForgetInternedSymbols() { InvalidateAddressCaches(); }

}  // namespace zvr

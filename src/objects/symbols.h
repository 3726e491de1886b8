// Symbols: comparison by hash and name without regard to case, and
// InternSymbol, which finds or makes the heap symbol of a text. Hashing and
// the name comparison themselves are in symbol_hash.h.
#pragma once

#include "memory/ref.h"
#include "objects/symbol_hash.h"

namespace zvr {

// Same hash word and NamesEqual names. Both must be symbols.
bool SymbolsEqual(Ref a, Ref b);

// The heap symbol named text (any case), the first in heap order, or a new
// one spelled as text. text must not lie in the heap. May run the collector.
Ref InternSymbol(const char* text);

}  // namespace zvr

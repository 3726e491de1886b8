// Symbols: comparison by hash and name without regard to case, and
// InternSymbol, which finds or makes the heap symbol of a text. Hashing and
// the name comparison themselves are in symbol_hash.h.
#pragma once

#include "memory/ref.h"
#include "objects/symbol_hash.h"

namespace zvr {

// Same hash word and NamesEqual names. Both must be symbols. A symbol object
// too short for its hash, or whose name runs to the end of the object without
// its 0 byte, equals no other symbol: the comparison never reads past either
// object.
bool SymbolsEqual(Ref a, Ref b);

// The heap symbol named text (any case), the first in heap order, or a new
// one spelled as text. May run the collector. (A text that lies in the heap
// is copied first, since the allocation may move it.)
// Repeated texts are answered from a cache of recent answers in constant time.
Ref InternSymbol(const char* text);

// Makes InternSymbol forget what it has cached. The collector, ResizeObject,
// ReplaceRef and ShiftRefs call it; so must every store into a heap binary
// object's data or class word (StuffByte, SetClass, SetLength, element stores
// into binaries), since that can make or unmake a symbol or rename one.
void InvalidateSymbolCache();

// Whether the name of the symbol object at object (a binary object with the
// symbol class mark) equals text, reading no byte past the object.
bool SymbolObjectNamed(uint32_t object, const char* text);

}  // namespace zvr

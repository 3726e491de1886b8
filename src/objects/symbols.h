// Symbols: comparison by hash and name without regard to case, and
// InternSymbol, which finds or makes the heap symbol of a text. Hashing and
// the name comparison themselves are in symbol_hash.h.
#pragma once

#include "memory/ref.h"
#include "objects/symbol_hash.h"
#include "objects/symbol_index.h"

namespace zvr {

// Same hash word and NamesEqual names. Both must be symbols. A symbol object
// too short for its hash, or whose name runs to the end of the object without
// its 0 byte, equals no other symbol: the comparison never reads past either
// object.
bool SymbolsEqual(Ref a, Ref b);

// The heap symbol named text (any case), the first in heap order, or a new
// one spelled as text. May run the collector. (A text that lies in the heap
// is copied first, since the allocation may move it.) Answered from the
// index of the heap's symbols (symbol_index.h) without a walk of the heap.
Ref InternSymbol(const char* text);

// Starts a new symbol generation, which ends what the caches keyed on it
// hold (the class tests, the lookup epochs and the caches of calls): the
// collector, ReplaceRef, a new heap, a resize of a symbol object, and every
// store that can make, unmake or rename a symbol call it. It leaves the
// symbol index and the well-known symbols alone, which those events keep
// exact by themselves.
void InvalidateSymbolCache();

// Called after a store into the data of the binary object at object
// (StuffByte, element stores, native code): when the object is a symbol, a
// new generation, and the index takes its hash word, name and length again.
void NoteBinaryStore(uint32_t object);

// Called after a store into the class word of the binary object at object,
// which held oldClass: a new generation, and the index learns whether it
// became a symbol or stopped being one.
void NoteClassStore(uint32_t object, Ref oldClass);

// Every heap object at or above limit moved by delta (ResizeObject's slide,
// through ShiftRefs): the symbol index and the cached symbol Refs move with
// them.
void ShiftSymbolCaches(Ref limit, int32_t delta);

// Bumped by every InvalidateSymbolCache, so that the caches keyed on it can
// tell whether they still hold.
extern uint32_t gSymbolCacheGeneration;

// A symbol that the machine itself interns by a fixed text on hot paths
// (_proto, _parent, class, Stringer, Real, the names of ClassOf, ...): a
// handle on its entry of kWellKnownSymbolTexts (well_known_symbols.h), whose
// answer the symbol index keeps across collections and resizes. Get() is
// InternSymbol(text): the answer at once while it holds, otherwise the
// interning itself, with its allocation when the heap has no such symbol.
class WellKnownSymbol {
 public:
  // Only a text of the table compiles.
  consteval explicit WellKnownSymbol(const char* text) : number_(WellKnownSymbolNumber(text)) {}
  // Whether InternSymbol(Text()) would answer Cached(), without allocating.
  bool IsCurrent() const {
    const WellKnownAnswer& answer = gWellKnownAnswers[number_];
    const bool current = answer.stamp == gWellKnownStamp;
#ifdef ZVR_CHECK_SYMBOL_INDEX
    if (current) CheckSymbolAnswer(Text(), RefToPointer(answer.symbol));
#endif
    return current;
  }
  // The symbol, valid until the next allocation; only when IsCurrent().
  Ref Cached() const { return gWellKnownAnswers[number_].symbol; }
  // InternSymbol(Text()). May run the collector.
  Ref Get() const { return IsCurrent() ? Cached() : InternWellKnown(number_); }
  const char* Text() const { return kWellKnownSymbolTexts[number_]; }

 private:
  uint32_t number_;
};

// Whether the name of the symbol object at object (a binary object with the
// symbol class mark) equals text, reading no byte past the object.
bool SymbolObjectNamed(uint32_t object, const char* text);

}  // namespace zvr

// The index of the heap's symbols: a hash table off the heap, by hash word,
// of every heap object that interning could answer, so that InternSymbol
// finds its answer, or learns that there is none, without a walk of the
// heap; and with it the answers of the machine's well-known symbols. Neither
// is a root, and neither is dropped: a collection carries them to the
// survivors' new addresses and forgets the symbols that died
// (ForwardSymbolIndex), the slide of a resize shifts them (ShiftSymbolIndex),
// and every event that can make, unmake or re-key a symbol re-keys that one
// object (IndexNewObject, ReindexObject, ReindexAfterClassStore), so that the
// index holds exactly the heap's symbols at every moment. All the caches of
// symbols that outlive a collection live here.
#pragma once

#include <cstdint>

#include "memory/ref.h"
#include "objects/well_known_symbols.h"

namespace zvr {

// What the index holds: the objects that the heap walk of interning can
// answer, binary objects with the symbol class mark and room for a hash
// word, a name and its 0 byte, each under its hash word as the object holds
// it (whatever its name hashes to). Their names are read where they lie at
// every lookup, so a store into a name byte needs no re-keying.
inline bool IsIndexableSymbol(uint32_t object) {
  return ObjectKind(object) == kKindBinary && ClassOrMap(object) == kSymbolClassMark && DataLength(object) >= 5;
}

// The first indexed symbol in heap order (the lowest address) whose hash word
// is hash and whose name NamesEqual text; 0 when there is none.
uint32_t FindIndexedSymbol(uint32_t hash, const char* text);

// ---- The events that keep it exact ------------------------------------------

// An object just made at the allocation pointer's former place (a new
// symbol, a copy of any object): indexed when it is a symbol.
void IndexNewObject(uint32_t object);
// After a store into the data of a heap object with the symbol class mark,
// or a resize of one: its hash word, length or name may have changed.
// Objects outside the heap are not indexed and are let be.
void ReindexObject(uint32_t object);
// After a store into the class word of a heap binary object whose class
// word held oldClass: it may have become a symbol or stopped being one.
void ReindexAfterClassStore(uint32_t object, Ref oldClass);
// After ReplaceRef(oldRef, newRef): when either is the symbol class mark,
// class words changed all over the heap, and the index is made again.
void ReindexAfterReplaceRef(Ref oldRef, Ref newRef);
// During a collection, once every survivor has its new address and before
// any byte moves: newAddress gives the object's new address, 0 for an object
// that dies.
void ForwardSymbolIndex(uint32_t (*newAddress)(uint32_t object));
// Every heap object whose Ref is not below limit moved by delta (the slide of
// ResizeObject, through ShiftRefs).
void ShiftSymbolIndex(Ref limit, int32_t delta);
// A new heap, or none.
void ClearSymbolIndex();

// ---- The machine's well-known symbols -----------------------------------------

// What InternSymbol last answered for each text of kWellKnownSymbolTexts. A
// collection carries an answer to the symbol's new address, or drops it when
// the symbol dies; a slide shifts it; every other change to the heap's
// symbols (a store into one, a resize of one, a class store that makes or
// unmakes one, ReplaceRef of the class mark, a new heap) starts a new stamp,
// which drops them all. A symbol made at the top of the heap changes no
// answer, lying above every one.
struct WellKnownAnswer {
  Ref symbol;
  uint32_t stamp;  // the answer holds while this is gWellKnownStamp, which is never 0
};
extern WellKnownAnswer gWellKnownAnswers[kWellKnownSymbolCount];
extern uint32_t gWellKnownStamp;

// InternSymbol(kWellKnownSymbolTexts[number]), remembered as the answer.
// May run the collector.
Ref InternWellKnown(uint32_t number);

// ---- The reference it is checked against -------------------------------------

// The plain walk of interning: the first heap object in heap order that is
// a binary object with the symbol class mark, the hash word hash and a name
// NamesEqual text; 0 when there is none.
uint32_t FindSymbolByWalk(uint32_t hash, const char* text);
// Whether the index holds exactly the indexable objects of the heap, each
// once, under its hash word. A walk of the whole heap.
bool SymbolIndexIsExact();

// In the ZVR_CHECK_SYMBOL_INDEX build (on with ZVR_GC_STRESS), every answer
// is checked as it is given: symbol, the answer for text (0 for none), must
// be the walk's, and the index exact. A difference is a fault of the
// machine: it is reported on standard error and the program aborts.
void CheckSymbolAnswer(const char* text, uint32_t symbol);

}  // namespace zvr

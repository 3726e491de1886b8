// The mark-and-compact collector and the two rewriting operations on every
// Ref of the heap and the roots. The roots are: the Ref stack and the
// function stack (interp/stacks.h), the global variables and functions frames
// (interp/global_env.h), the three scratch registers (globals/igfn.h) and the
// remove frames of the loaded packages (package/loader.h).
#pragma once

#include <cstdint>

#include "memory/ref.h"

namespace zvr {

// Option G: write the free-byte figures before and after every collection.
extern bool gGCMessages;

// Collects the heap: keeps what the roots reach, slides it to the bottom,
// rewrites every Ref to a moved object.
void GCEntryPoint();

// A collection during which object (the address of a heap object) is kept as
// an extra root, without using the Ref stack. Returns the object's address
// afterwards. Used by the collections at every resize (gStressCollections).
uint32_t CollectKeeping(uint32_t object);

// Sets the mark bit of a heap object that ref designates.
void MarkRef(Ref ref);

// Every Ref equal to oldRef in the heap and the roots becomes newRef.
void ReplaceRef(Ref oldRef, Ref newRef);

// Every heap Ref not below limit (unsigned) in the heap and the roots has
// delta added to it.
void ShiftRefs(Ref limit, int32_t delta);

// Called after objects moved or Refs were replaced, so that caches keyed by
// object addresses forget what they held. Calls InvalidateSymbolCache
// (objects/symbols.h); the symbol index is kept exact by the collector,
// ReplaceRef and ShiftRefs themselves.
void InvalidateAddressCaches();

}  // namespace zvr

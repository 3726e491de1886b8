// The heap part of ShiftRefs (gc.h): after a resize slid every object above
// the resized one, every Ref field of the heap that designates a moved object
// gets the distance added. Nothing records stores into objects, so any
// object may hold such a Ref; but most objects below the resized one hold
// none, and the pass knows that of a stretch of them without walking it, from
// what it saw there the last time: a copy of the stretch's bytes and the
// highest heap Ref among its Ref words.
#pragma once

#include <cstdint>

#include "memory/heap_rewrite.h"

namespace zvr {

// Applies shift, the word test of ShiftRefs(limit, delta), to every Ref
// field of every heap object, each field once. The objects that lay from
// limit on are taken to have moved by delta (as after ResizeObject's slide),
// and the stretches below them are remembered for the next shift; the result
// is the same whether or not they did.
void ShiftHeapRefs(const RefShift shift, Ref limit, int32_t delta);

}  // namespace zvr

// The built-in global functions: the table of 29 names (builtin_table.h),
// CallIgfn, which finds a name without regard to case and passes the
// arguments through the three scratch registers (collector roots, nil between
// calls), and the handlers that other subsystems run directly.
#pragma once

#include <cstdint>

#include "memory/ref.h"

namespace zvr {

// The scratch registers: during a built-in call, register i holds argument i
// (nil beyond the call's argument count); nil between calls. Collector roots.
extern Ref gScratch[3];

// Runs the built-in function called name (a symbol) with argCount arguments
// taken from the Ref stack, the first deepest, and pushes its result (nothing
// for Apply and Perform, which set up a call). Stops with "CallIgfn: no
// built-in global function: " or "CallIgfn: wrong number of parameters for "
// followed by the name as the script spells it.
void CallIgfn(Ref name, uint16_t argCount);

// Handlers that other subsystems run directly (the argument in gScratch[0]).
Ref IgfnStrLen();
Ref IgfnWrite();

// A new string of the bytes of text (no terminating unit). text must not lie
// in the heap. May run the collector.
Ref TextToString(const char* text);

// The number of bytes of a symbol's name: those before its 0 byte, or up to
// the end of the object when it has none (a symbol made by a script). Never
// reads past the object.
uint32_t SymbolNameLength(Ref symbol);

}  // namespace zvr

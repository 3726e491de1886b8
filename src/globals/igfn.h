// The built-in global functions: the table of 29 names, CallIgfn, which finds
// a name without regard to case and passes the arguments through the three
// scratch registers (collector roots, nil between calls), and the handlers.
#pragma once

#include <cstdint>

#include "memory/ref.h"

namespace zvr {

extern Ref gScratch[3];

void CallIgfn(Ref name, uint16_t argCount);

// Handlers that other subsystems run directly (the argument in gScratch[0]).
Ref IgfnStrLen();
Ref IgfnWrite();

// A new string of the bytes of text (no terminating unit). May run the collector.
Ref TextToString(const char* text);

}  // namespace zvr

// The software interrupts that native code may use: a vector the code has
// set in the emulated vector table is taken; otherwise a small set of DOS and
// BIOS console services on standard input and output (the streams of Print
// and _GetChar); every other interrupt ends the run.
#pragma once

#include <cstdint>

#include "native/cpu8086.h"

namespace zvr {

// The interrupt hook of native calls. Stops with
// "DOSCall8086Function: unsupported interrupt NNh, AH=NNh" for an interrupt
// that is neither vectored by the code nor offered.
Cpu8086InterruptAction ServiceNativeInterrupt(Cpu8086& cpu, uint8_t vector);

}  // namespace zvr

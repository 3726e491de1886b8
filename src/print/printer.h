// The value printer: the one textual form of every value, as Print, Write and
// _PrintFrameMap write it.
#pragma once

#include <cstdio>

#include "memory/ref.h"

namespace zvr {

// Writes the text of value to stream; quoted puts strings in double quotes
// and characters after "$". May allocate (the symbol printDepth).
void PrintRef(Ref value, std::FILE* stream, bool quoted);

// The text of a real, in a buffer of the printer's own, valid until the next call.
const char* RealToText(Ref real);

}  // namespace zvr
